// The seed-test estimators on synthetic pairs with outliers and noise: the
// five-point essential matrix with and without division distortion, the
// distorted homography of a plane; their refusals and the state of their
// results.
#include "applications/alignment/twoview/calibrated_estimators.h"
#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/essential_pose.h"
#include "applications/alignment/twoview/distorted_homography.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"
#include "applications/numerics/small_algebra3.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::makeScene;
using testing::Scene;
using testing::SceneOptions;

// Serves as the pixel scale of both images in the prior and in the residuals, so thresholds and
// RMS limits can be read in pixels.
constexpr double kScale = 3072.0;

CameraPairPrior priorFor(const SceneOptions& options)
{
    CameraPairPrior prior{};
    // The estimators receive the scene's true lenses, so an essential matrix test measures the
    // pose and not a lens error.
    prior.pixelScaleA = prior.pixelScaleB = kScale;
    prior.intrinsicsA = options.lensA;
    prior.intrinsicsB = options.lensB;
    return prior;
}

// The engine's settings: t1 = 4 px, t2 = 16 px.
template <class Estimator>
void configure(Estimator& estimator, std::int32_t hypotheses, std::int32_t iterations)
{
    // Every estimator type used here exposes the same core.settings, which is why one template
    // serves them all.
    estimator.core.settings.firstThreshold = 4.0f;
    estimator.core.settings.secondThreshold = 16.0f;
    estimator.core.settings.hypothesesPerIteration = hypotheses;
    estimator.core.settings.iterations = iterations;
}

template <class Residual>
double rmsOverTrueMatches(const Scene& scene, Residual&& residual)
{
    // The residual must return a squared error, since the root is taken only after averaging. It
    // is evaluated on scene.exact, not on the points given to the estimator, so the figure
    // reflects the model's error. With no true match the divisor is 1 and the result 0.
    double sum = 0;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < scene.points.size(); ++i)
        if (scene.inlier[i]) {
            sum += residual(scene.exact[i]);
            ++n;
        }
    return std::sqrt(sum / std::max(n, 1u));
}

void expectPlausibleInliers(const Scene& scene, const TwoViewEstimate& result, double share = 0.95)
{
    // With 280 true matches and 120 outliers the default share accepts counts from 266 to 287. The
    // upper bound leaves room for a few outliers that happen to agree with the model.
    const auto trueInliers = std::count(scene.inlier.begin(), scene.inlier.end(), true);
    const auto outliers = std::int64_t(scene.inlier.size()) - trueInliers;
    EXPECT_GE(result.inlierCount, share * trueInliers);
    EXPECT_LE(result.inlierCount, trueInliers + 0.05 * outliers + 1);
}

// Rotation angle in degrees between the pose of the result's model and the
// scene's rotation or its twisted pair; the baseline angle up to sign.
void expectPose(const Scene& scene, const Matrix3& model, double rotationLimit, double baselineLimit)
{
    Matrix3 u, v, rotation;
    double s[3];
    // The pose is read from the singular vectors, so the decomposition must report at least 2
    // before u and v are used.
    ASSERT_GE(svdMatrix3(model, u, s, v), 2);
    Vector3 t;
    poseFromEssential(rotation, t, u, v);
    // Only the direction of the baseline can be recovered from an essential matrix, so the true
    // translation is scaled to unit length. It must not be zero.
    const double* tt = scene.translation;
    const double n = std::sqrt(tt[0] * tt[0] + tt[1] * tt[1] + tt[2] * tt[2]);
    const double d[3] = {tt[0] / n, tt[1] / n, tt[2] / n};
    Matrix3 turn, twisted;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            turn.m[3 * i + j] = 2 * d[i] * d[j] - (i == j ? 1.0 : 0.0);
    multiplyMatrix3(turn, scene.rotation, twisted);
    auto angle = [&](const Matrix3& truth) {
        // The trace of a rotation by θ is 1 + 2 cos θ, so equal rotations give (3 - 1) / 2 = 1 and
        // angle 0. The clamp stops rounding from pushing the value past 1, where acos would return
        // NaN.
        Matrix3 e;
        multiplyMatrix3Transposed(rotation, truth, e);
        return std::acos(std::clamp((e.m[0] + e.m[4] + e.m[8] - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
    };
    EXPECT_LT(std::min(angle(scene.rotation), angle(twisted)), rotationLimit);
    // The absolute value makes opposite baselines equal, because the sign of the essential matrix
    // is not determined.
    const double cosine = std::fabs(t.x * d[0] + t.y * d[1] + t.z * d[2]);
    EXPECT_LT(std::acos(std::min(cosine, 1.0)) * 180.0 / M_PI, baselineLimit);
}

SceneOptions pairOptions(std::uint32_t seed)
{
    // Common base for the tests; each one then overrides the lenses, the count or the outlier
    // share it needs.
    SceneOptions options;
    options.count = 400;
    options.outlierShare = 0.3;
    options.noisePixels = 0.5;
    options.seed = seed;
    return options;
}

TEST(EssentialEstimator, FindsThePoseOfACalibratedPair)
{
    // The seed fixes the random generator as well as the scene, and it is printed on failure so
    // that a failing run can be repeated.
    for (std::uint32_t seed : {1u, 2u}) {
        SceneOptions options = pairOptions(seed);
        // The focal lengths differ between the images, so a mix-up of A and B would show in the
        // residuals.
        options.lensA = {1.2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        options.lensB = {0.9, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        const Scene scene = makeScene(options);
        EssentialEstimator estimator;
        configure(estimator, 50, 15);
        seedRuntimeRand(seed);
        TwoViewEstimate result;
        ASSERT_EQ(estimateEssentialFivePoint(estimator, priorFor(options), scene.points.data(), 400,
                                             scene.points.data(), 400, result),
                  S_OK);
        // The model is K_Bᵀ F K_A: back to image coordinates for the Sampson distance.
        const Matrix3 kaInv{{1 / 1.2, 0, 0, 0, 1 / 1.2, 0, 0, 0, 1}};
        const Matrix3 kbInv{{1 / 0.9, 0, 0, 0, 1 / 0.9, 0, 0, 0, 1}};
        // Inverting E = K_Bᵀ F K_A gives F = K_B⁻ᵀ E K_A⁻¹: the first product applies the
        // transposed inverse of B, the second the inverse of A.
        Matrix3 left, image;
        multiplyTransposedMatrix3(kbInv, result.model, left);
        multiplyMatrix3(left, kaInv, image);
        auto sampson = [&](const PointCorrespondence& p) { return sampsonError(image, p, kScale, kScale); };
        EXPECT_LT(rmsOverTrueMatches(scene, sampson), 1.0) << seed;
        // The comparison ignores scale because an essential matrix carries none of its own.
        EXPECT_LT(testing::distanceUpToScale(result.model, scene.essential), 0.02) << seed;
        expectPlausibleInliers(scene, result);
        expectPose(scene, result.model, 1.0, 1.0);
        // A byte comparison, stricter than a tolerance: the lenses must come back exactly as the
        // prior gave them.
        EXPECT_EQ(0, std::memcmp(&result.intrinsicsA, &options.lensA, sizeof options.lensA));
        EXPECT_EQ(0, std::memcmp(&result.intrinsicsB, &options.lensB, sizeof options.lensB));
        EXPECT_EQ(result.flagsA, 0);
        EXPECT_EQ(result.flagsB, 0);
    }
}

TEST(EssentialEstimator, DistortedPairGivesTheScaledEssentialMatrixOfTheRays)
{
    for (std::uint32_t seed : {1u, 2u}) {
        SceneOptions options = pairOptions(seed);
        // The coefficients have opposite signs in the two images, so swapped lenses cannot pass
        // unnoticed.
        options.lensA = {1.1, 0, 0, 1, 0, -0.12, 0, 0, 0, 0, 0};
        options.lensB = {0.95, 0, 0, 1, 0, 0.06, 0, 0, 0, 0, 0};
        const Scene scene = makeScene(options);
        auto estimator = std::make_unique<EssentialDistortedEstimator>();
        configure(*estimator, 50, 15);
        seedRuntimeRand(seed);
        TwoViewEstimate result;
        ASSERT_EQ(estimateEssentialFivePointDistorted(*estimator, priorFor(options), scene.points.data(), 400,
                                                      scene.points.data(), 400, result),
                  S_OK);
        const CameraIntrinsics& a = options.lensA;
        const CameraIntrinsics& b = options.lensB;
        // The model acts on undistorted rays, so the residual needs the lenses as well. They are
        // taken from the scene and not from the result, which is compared with them separately
        // below.
        auto residual = [&](const PointCorrespondence& p) {
            return divisionEpipolarErrorOwnLens(result.model, a, b, p, kScale * kScale, kScale * kScale);
        };
        EXPECT_LT(rmsOverTrueMatches(scene, residual), 1.0) << seed;
        EXPECT_LT(testing::distanceUpToScale(result.model, scene.essential), 0.02) << seed;
        expectPlausibleInliers(scene, result);
        expectPose(scene, result.model, 1.0, 1.0);
        EXPECT_EQ(0, std::memcmp(&result.intrinsicsA, &a, sizeof a));
        EXPECT_EQ(0, std::memcmp(&result.intrinsicsB, &b, sizeof b));
        EXPECT_EQ(result.flagsA, 0);
        EXPECT_EQ(result.flagsB, 0);
    }
}

// The solver writes only models; records reused from an earlier run must
// not hand their flags to the result.
TEST(EssentialEstimator, ResultFlagsAreZeroWhateverTheReusedRecordsHeld)
{
    SceneOptions options = pairOptions(3);
    options.count = 120;
    options.lensA = {1.1, 0, 0, 1, 0, -0.12, 0, 0, 0, 0, 0};
    options.lensB = {0.95, 0, 0, 1, 0, 0.06, 0, 0, 0, 0, 0};
    const Scene scene = makeScene(options);
    auto distorted = std::make_unique<EssentialDistortedEstimator>();
    auto plain = std::make_unique<EssentialEstimator>();
    // Both working arrays of each core are filled with non-zero flags before the run. The 50
    // records match the 50 hypotheses per iteration configured below, and A and B get different
    // values so that a leak can be traced to its field.
    for (EstimatorCore* core : {&distorted->core, &plain->core}) {
        ASSERT_EQ(resizeEstimateArray(core->estimates, 50), S_OK);
        for (std::uint32_t i = 0; i < 50; ++i) {
            core->estimates.data()[i].flagsA = 0x5A5A;
            core->estimates.data()[i].flagsB = 0x3C3C;
        }
        for (TwoViewEstimate& s : core->solutions)
            s.flagsA = s.flagsB = 0x7777;
    }
    configure(*distorted, 50, 3);
    configure(*plain, 50, 3);
    const CameraPairPrior prior = priorFor(options);
    TwoViewEstimate result;
    seedRuntimeRand(3);
    ASSERT_EQ(estimateEssentialFivePointDistorted(*distorted, prior, scene.points.data(), 120, scene.points.data(),
                                                  120, result),
              S_OK);
    // A positive count shows that the result came from a real hypothesis; without it the zero
    // flags could just be those of an initial result.
    EXPECT_GT(result.inlierCount, 0);
    EXPECT_EQ(result.flagsA, 0);
    EXPECT_EQ(result.flagsB, 0);
    seedRuntimeRand(3);
    // The plain estimator gets the same distorted points. Its accuracy is not checked here, only
    // that it finds some inliers and returns clear flags.
    ASSERT_EQ(estimateEssentialFivePoint(*plain, prior, scene.points.data(), 120, scene.points.data(), 120, result),
              S_OK);
    EXPECT_GT(result.inlierCount, 0);
    EXPECT_EQ(result.flagsA, 0);
    EXPECT_EQ(result.flagsB, 0);
}

TEST(HomographyDistortedEstimator, FindsThePlaneAndBothCoefficients)
{
    struct Case {
        double noise;
        double coefficientLimit;
        double rmsLimit;
    };
    // The noisy case has loose limits, while the exact case demands a coefficient error below
    // 0.002 and an RMS below 0.1, which shows that the remaining error in the first case comes
    // from the noise.
    for (const Case c : {Case{0.5, 0.02, 3.0}, Case{0.0, 2e-3, 0.1}}) {
        SceneOptions options = pairOptions(4);
        // All true matches must lie on the plane, since a single homography cannot describe points
        // off it.
        options.planeShare = 1.0;
        options.noisePixels = c.noise;
        options.lensA = {1.1, 0, 0, 1, 0, -0.1, 0, 0, 0, 0, 0};
        options.lensB = {0.95, 0, 0, 1, 0, 0.05, 0, 0, 0, 0, 0};
        Scene scene = makeScene(options);
        HomographyDistortedEstimator estimator;
        configure(estimator, 10, 10);
        seedRuntimeRand(4);
        TwoViewEstimate result;
        // The prior's lenses are not read: the estimator works with focal length 1.
        ASSERT_EQ(estimateHomographyDistorted(estimator, priorFor(options), scene.points.data(), 400,
                                              scene.points.data(), 400, result),
                  S_OK);
        EXPECT_EQ(result.flagsA, 0x30);
        EXPECT_EQ(result.flagsB, 0x30);
        EXPECT_EQ(result.intrinsicsA.focal, 1.0);
        EXPECT_EQ(result.intrinsicsB.focal, 1.0);
        // With focal length 1 the radius is measured in the image instead of on the ray and is
        // larger by the factor f, so the equivalent coefficient is k1 / f². For A this is -0.1 /
        // 1.21, about -0.083, and for B 0.05 / 0.9025, about 0.055.
        const double lambdaA = options.lensA.k1 / (1.1 * 1.1), lambdaB = options.lensB.k1 / (0.95 * 0.95);
        EXPECT_NEAR(result.intrinsicsA.k1, lambdaA, c.coefficientLimit);
        EXPECT_NEAR(result.intrinsicsB.k1, lambdaB, c.coefficientLimit);
        // The transfer error is measured in both directions, so the inverse is computed once here
        // and shared by all points.
        Matrix3 inverse;
        invertMatrix3(result.model, inverse);
        const float scaleSq = float(kScale) * float(kScale);
        auto transfer = [&](const PointCorrespondence& p) {
            return divisionTransferErrorOwnLens(result.model, inverse, result.intrinsicsA, result.intrinsicsB, p,
                                                scaleSq, scaleSq);
        };
        EXPECT_LT(rmsOverTrueMatches(scene, transfer), c.rmsLimit);
        // The share is lowered to 0.9, so of 280 true matches 252 are enough.
        expectPlausibleInliers(scene, result, 0.9);
    }
}

// Image-B points on the line y = 0: the six-point solver's H comes out
// singular (its second row is rounding noise, |det H| about 2.5e-17), so
// there is no inverse for the backward transfer and nothing the residual
// could be measured with. Such a hypothesis is no solution.
TEST(HomographyDistortedEstimator, HypothesesWithoutInverseAreNoSolution)
{
    PointCorrespondence six[6];
    // The image-A points follow a parabola, x growing linearly and y with i², so they are not
    // collinear. Only image B is degenerate.
    for (int i = 0; i < 6; ++i)
        six[i] = {std::uint64_t(i), 0.1f * float(i) - 0.2f, 0.05f * float(i * i) - 0.3f, 1.0f,
                  0.07f * float(i) + 0.01f * float(i * i) - 0.1f, 0.0f, 1.0f};
    Matrix3 h;
    double la, lb;
    // The solver itself still reports one solution. This and the singularity check below make sure
    // that the refusal tested afterwards is due to the missing inverse and not to an empty solver
    // result.
    ASSERT_EQ(solveDistortedHomographySixPoint(six, h, &la, &lb), 1);
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(h, inverse, &singular);
    ASSERT_TRUE(singular);
    TwoViewEstimate record{};
    EXPECT_EQ(makeDistortedHomographyHypothesis(six, record), 0u);

    // A plane sample still makes a hypothesis with an inverse.
    SceneOptions options = pairOptions(7);
    options.planeShare = 1.0;
    options.outlierShare = 0.0;
    options.count = 6;
    const Scene scene = makeScene(options);
    // A stale score is planted in the record, so the zero expected below proves that making a
    // hypothesis resets it.
    record.score = 5.0;
    ASSERT_EQ(makeDistortedHomographyHypothesis(scene.points.data(), record), 1u);
    EXPECT_EQ(record.score, 0.0);
    EXPECT_EQ(record.intrinsicsA.focal, 1.0);
    EXPECT_EQ(record.intrinsicsB.focal, 1.0);
}

TEST(SeedEstimators, TooFewCorrespondencesLeaveTheInitialResult)
{
    SceneOptions options = pairOptions(5);
    options.count = 6;
    options.outlierShare = 0.0;
    const Scene scene = makeScene(options);
    const CameraPairPrior prior = priorFor(options);
    struct Case {
        std::uint32_t count;
        HRESULT homography, essential;
    };
    // Six matches are enough for both essential estimators but not for the homography estimator,
    // although its solver samples six points. With five all three must return S_FALSE.
    for (const Case c : {Case{6, S_FALSE, S_OK}, Case{5, S_FALSE, S_FALSE}}) {
        std::vector<PointCorrespondence> points(scene.points.begin(), scene.points.end());
        HomographyDistortedEstimator h;
        EssentialEstimator e;
        auto d = std::make_unique<EssentialDistortedEstimator>();
        TwoViewEstimate result;
        seedRuntimeRand(1);
        EXPECT_EQ(estimateHomographyDistorted(h, prior, points.data(), c.count, points.data(), c.count, result),
                  c.homography);
        // On refusal the result must still be written: a score of 1e10 and no inliers. The same
        // object then passes through the next two calls, so these values have to be checked before
        // it is reused.
        if (c.homography == S_FALSE) {
            EXPECT_EQ(result.score, 1e10);
            EXPECT_EQ(result.inlierCount, 0);
        }
        EXPECT_EQ(estimateEssentialFivePoint(e, prior, points.data(), c.count, points.data(), c.count, result),
                  c.essential);
        EXPECT_EQ(estimateEssentialFivePointDistorted(*d, prior, points.data(), c.count, points.data(), c.count,
                                                      result),
                  c.essential);
        // Only the last call's result is visible at this point, so this checks the distorted
        // estimator.
        if (c.essential == S_FALSE) {
            EXPECT_EQ(result.score, 1e10);
        }
    }
}

} // namespace
} // namespace vm
