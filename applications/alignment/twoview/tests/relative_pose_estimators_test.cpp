// The three estimators on synthetic pairs with outliers and noise, their
// refusals and the state of their results.
#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/relative_pose_estimators.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"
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

// Pixels per unit of the normalised coordinates; a shift of 10 px is 10 / 3072 = 0.00326 units.
constexpr double kScale = 3072.0;

// Gives the estimator the scene's own lenses. Matches with an index below split are control
// matches; the default of 0 means there are none.
CameraPairPrior priorFor(const SceneOptions& options, std::int32_t split = 0)
{
    CameraPairPrior prior{};
    prior.pixelScaleA = prior.pixelScaleB = kScale;
    prior.intrinsicsA = options.lensA;
    prior.intrinsicsB = options.lensB;
    prior.firstListCount = prior.splitIndex = split;
    return prior;
}

// The engine's settings: t = 4 px.
template <class Estimator>
void configure(Estimator& estimator, std::int32_t hypotheses = 50)
{
    // Only these three settings are replaced; the others keep the estimator's defaults.
    estimator.core.settings.firstThreshold = 4.0f;
    estimator.core.settings.hypothesesPerIteration = hypotheses;
    estimator.core.settings.iterations = 15;
}

// RMS in pixels of a residual over the exact true matches (optionally only
// those off the plane).
template <class Residual>
double rmsOverTrueMatches(const Scene& scene, Residual&& residual, bool offPlaneOnly = false)
{
    // The residual must return squared pixels. It is evaluated at the exact positions, not the
    // noisy ones given to the estimator, so the result shows the error of the model and not the
    // noise. If no match qualifies, the divisor of 1 makes the result 0.
    double sum = 0;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < scene.points.size(); ++i) {
        if (!scene.inlier[i] || (offPlaneOnly && scene.onPlane[i]))
            continue;
        sum += residual(scene.exact[i]);
        ++n;
    }
    return std::sqrt(sum / std::max(n, 1u));
}

// The upper bound leaves room for outliers that happen to lie near their epipolar line. With 280
// true matches and 120 outliers, for example, the count must be between 266 and 287.
void expectPlausibleInliers(const Scene& scene, const TwoViewEstimate& result)
{
    const auto trueInliers = std::count(scene.inlier.begin(), scene.inlier.end(), true);
    // The cast keeps the subtraction signed; size() alone is unsigned.
    const auto outliers = std::int64_t(scene.inlier.size()) - trueInliers;
    EXPECT_GE(result.inlierCount, 0.95 * trueInliers);
    EXPECT_LE(result.inlierCount, trueInliers + 0.05 * outliers + 1);
}

TEST(SevenPointEstimator, FindsTheEpipolarGeometryAmongOutliers)
{
    struct Case {
        double planeShare;
        double limit, offPlaneLimit;
    };
    // Points on one plane do not determine the epipolar geometry, so with 80 % of them there a
    // wrong matrix could still fit most matches. The separate limit for matches off the plane
    // catches that.
    for (const Case c : {Case{0.0, 1.5, 1.5}, Case{0.8, 2.0, 4.0}}) {
        for (std::uint32_t seed : {1u, 2u}) {
            SceneOptions options;
            options.count = 400;
            options.outlierShare = 0.3;
            options.noisePixels = 0.5;
            options.planeShare = c.planeShare;
            options.seed = seed;
            const Scene scene = makeScene(options);
            SevenPointEstimator estimator;
            configure(estimator);
            // Sampling draws from the runtime generator, so it is seeded before each estimate to
            // make the run repeatable.
            seedRuntimeRand(seed);
            TwoViewEstimate result;
            const CameraPairPrior prior = priorFor(options);
            ASSERT_EQ(estimateFundamentalSevenPoint(estimator, prior, scene.points.data(), 400, scene.points.data(),
                                                    400, result),
                      S_OK);
            auto sampson = [&](const PointCorrespondence& p) { return sampsonError(result.model, p, kScale, kScale); };
            EXPECT_LT(rmsOverTrueMatches(scene, sampson), c.limit) << "plane " << c.planeShare << " seed " << seed;
            EXPECT_LT(rmsOverTrueMatches(scene, sampson, true), c.offPlaneLimit);
            expectPlausibleInliers(scene, result);
            EXPECT_EQ(result.flagsA, 0);
            EXPECT_EQ(result.flagsB, 0);
            // This estimator works without a lens model. Its result must carry the intrinsics of a
            // freshly initialised record, byte for byte, and not those of the prior.
            TwoViewEstimate unit;
            initialiseResult(unit);
            EXPECT_EQ(0, std::memcmp(&result.intrinsicsA, &unit.intrinsicsA, sizeof unit.intrinsicsA));
            EXPECT_EQ(0, std::memcmp(&result.intrinsicsB, &unit.intrinsicsB, sizeof unit.intrinsicsB));
        }
    }
}

TEST(KnownDistortionEstimator, ReturnsTheScaledEssentialMatrix)
{
    SceneOptions options;
    options.count = 400;
    options.outlierShare = 0.3;
    options.noisePixels = 0.5;
    options.lensA = {1.1, 0, 0, 1, 0, -0.12, 0, 0, 0, 0, 0};
    options.lensB = {0.95, 0, 0, 1, 0, 0.06, 0, 0, 0, 0, 0};
    const Scene scene = makeScene(options);
    KnownDistortionEstimator estimator;
    configure(estimator);
    seedRuntimeRand(5);
    TwoViewEstimate result;
    const CameraPairPrior prior = priorFor(options);
    ASSERT_EQ(estimateFundamentalKnownDistortion(estimator, prior, scene.points.data(), 400, scene.points.data(), 400,
                                                 result),
              S_OK);
    const CameraIntrinsics& a = options.lensA;
    const CameraIntrinsics& b = options.lensB;
    auto residual = [&](const PointCorrespondence& p) {
        // The scales are passed squared here, unlike for sampsonError, which takes them plain.
        return divisionEpipolarErrorOwnLens(result.model, a, b, p, kScale * kScale, kScale * kScale);
    };
    EXPECT_LT(rmsOverTrueMatches(scene, residual), 1.5);
    // The model relates lifted rays, from which focal length and distortion are already removed,
    // so it is compared with the essential matrix and not with a fundamental matrix in image
    // coordinates.
    EXPECT_LT(testing::distanceUpToScale(result.model, scene.essential), 0.05);
    expectPlausibleInliers(scene, result);
    // The known lenses have to come back unchanged, since the model is usable only together with
    // them.
    EXPECT_EQ(0, std::memcmp(&result.intrinsicsA, &a, sizeof a));
    EXPECT_EQ(0, std::memcmp(&result.intrinsicsB, &b, sizeof b));
    EXPECT_EQ(result.flagsA, 0);
    EXPECT_EQ(result.flagsB, 0);
}

TEST(TenPointEstimator, EstimatesOneDivisionCoefficientPerImage)
{
    SceneOptions options;
    options.count = 300;
    options.outlierShare = 0.3;
    options.noisePixels = 0.5;
    options.lensA = {1.0, 0, 0, 1, 0, -0.15, 0, 0, 0, 0, 0};
    options.lensB = {1.0, 0, 0, 1, 0, 0.08, 0, 0, 0, 0, 0};
    Scene scene = makeScene(options);
    TenPointEstimator estimator;
    // With 30 % outliers a ten-point sample is free of them with probability 0.7^10 = 0.028,
    // against 0.7^7 = 0.082 for seven points, so more hypotheses are needed to have a few good
    // ones per iteration.
    configure(estimator, 100);
    seedRuntimeRand(9);
    TwoViewEstimate result;
    CameraPairPrior prior = priorFor(options);
    // Clears the true lenses that priorFor filled in, so the coefficients found below cannot have
    // been taken from the prior.
    prior.intrinsicsA = prior.intrinsicsB = CameraIntrinsics{};
    ASSERT_EQ(estimateFundamentalTwoDistortions(estimator, prior, scene.points.data(), 300, scene.points.data(), 300,
                                                result),
              S_OK);
    EXPECT_EQ(result.flagsA, kEstimatedDivision);
    EXPECT_EQ(result.flagsB, kEstimatedDivision);
    EXPECT_EQ(result.intrinsicsA.focal, 1.0);
    EXPECT_EQ(result.intrinsicsB.focal, 1.0);
    // The tolerance is wide, accepting -0.23 to -0.07 here, because noise moves the coefficients
    // and the matrix together. The residual below judges them as a set and is the stricter test.
    EXPECT_NEAR(result.intrinsicsA.k1, -0.15, 0.08);
    EXPECT_NEAR(result.intrinsicsB.k1, 0.08, 0.08);
    auto residual = [&](const PointCorrespondence& p) {
        return divisionEpipolarErrorOwnLens(result.model, result.intrinsicsA, result.intrinsicsB, p, kScale * kScale,
                                            kScale * kScale);
    };
    EXPECT_LT(rmsOverTrueMatches(scene, residual), 2.5);
    expectPlausibleInliers(scene, result);
}

TEST(Estimators, TooFewCorrespondencesLeaveTheInitialResult)
{
    SceneOptions options;
    options.count = 11;
    Scene scene = makeScene(options);
    const CameraPairPrior prior = priorFor(options);
    struct Case {
        std::uint32_t count;
        HRESULT seven, ten;
    };
    // Each estimator needs one correspondence more than its sample: 8 for the two that draw seven,
    // 11 for the ten-point one. S_FALSE is a success code, so a caller testing only for failure
    // would miss the refusal.
    for (const Case c : {Case{7, S_FALSE, S_FALSE}, Case{8, S_OK, S_FALSE}, Case{10, S_OK, S_FALSE},
                         Case{11, S_OK, S_OK}}) {
        TwoViewEstimate results[3];
        // Whatever the caller's records held must not survive.
        std::memset(results, 0x5A, sizeof results);
        SevenPointEstimator seven;
        KnownDistortionEstimator known;
        TenPointEstimator ten;
        // A fresh copy for each case, because the ten-point estimator may rewrite the points it is
        // given.
        auto points = scene.points;
        EXPECT_EQ(estimateFundamentalSevenPoint(seven, prior, points.data(), c.count, points.data(), c.count,
                                                results[0]),
                  c.seven);
        EXPECT_EQ(estimateFundamentalKnownDistortion(known, prior, points.data(), c.count, points.data(), c.count,
                                                     results[1]),
                  c.seven);
        EXPECT_EQ(estimateFundamentalTwoDistortions(ten, prior, points.data(), c.count, points.data(), c.count,
                                                    results[2]),
                  c.ten);
        const HRESULT expected[3] = {c.seven, c.seven, c.ten};
        for (int k = 0; k < 3; ++k) {
            if (expected[k] != S_FALSE)
                continue;
            // A refused call must leave the record as initialiseResult sets it. The comparison
            // runs to the end of the four-byte inlierCount and leaves out whatever follows.
            TwoViewEstimate initial;
            initialiseResult(initial);
            EXPECT_EQ(0, std::memcmp(&results[k], &initial, offsetof(TwoViewEstimate, inlierCount) + 4))
                << c.count << " correspondences, estimator " << k;
            EXPECT_EQ(results[k].inlierCount, 0);
        }
    }
}

TEST(Estimators, ARunWithoutHypothesesClearsModelAndFlags)
{
    // Every correspondence shares its points with every other: no sample can
    // be drawn, so no iteration produces a hypothesis.
    std::vector<PointCorrespondence> same(40, PointCorrespondence{0, 0.1f, 0.2f, 1, 0.15f, 0.2f, 1});
    SceneOptions options;
    const CameraPairPrior prior = priorFor(options);
    TwoViewEstimate result;
    std::memset(&result, 0x5A, sizeof result);
    SevenPointEstimator seven;
    // The return value is S_OK although nothing was found: it says that the run took place, not
    // that there is a model. Callers have to look at the inlier count, which is 0 here, with a
    // zero matrix and the starting score of 1e10.
    ASSERT_EQ(estimateFundamentalSevenPoint(seven, prior, same.data(), 40, same.data(), 40, result), S_OK);
    EXPECT_TRUE(std::all_of(std::begin(result.model.m), std::end(result.model.m), [](double v) { return v == 0.0; }));
    EXPECT_EQ(result.flagsA, 0);
    EXPECT_EQ(result.flagsB, 0);
    EXPECT_EQ(result.inlierCount, 0);
    EXPECT_EQ(result.score, 1e10);

    std::memset(&result, 0x5A, sizeof result);
    TenPointEstimator ten;
    // The same holds for the ten-point estimator, whose flags would otherwise announce estimated
    // coefficients that do not exist.
    ASSERT_EQ(estimateFundamentalTwoDistortions(ten, prior, same.data(), 40, same.data(), 40, result), S_OK);
    EXPECT_EQ(result.flagsA, 0);
    EXPECT_EQ(result.model.m[4], 0.0);
}

TEST(Estimators, ControlMatchesBelowTheSplitUseTheSecondThreshold)
{
    SceneOptions options;
    options.count = 300;
    options.seed = 4;
    Scene scene = makeScene(options);
    // The first 60 matches moved 10 px across the (nearly horizontal)
    // epipolar lines: outliers at 4 px, inliers at 24 px.
    for (std::uint32_t i = 0; i < 60; ++i)
        scene.points[i].y2 += float(10.0 / kScale);
    std::int32_t counts[2];
    // With split 0 all matches are held to the first threshold; with 60 the moved ones fall under
    // the second.
    for (std::int32_t split : {0, 60}) {
        SevenPointEstimator estimator;
        configure(estimator);
        // The same seed for both runs, so that the split is the only difference between them.
        seedRuntimeRand(1);
        TwoViewEstimate result;
        ASSERT_EQ(estimateFundamentalSevenPoint(estimator, priorFor(options, split), scene.points.data(), 300,
                                                scene.points.data(), 300, result),
                  S_OK);
        counts[split ? 1 : 0] = result.inlierCount;
    }
    // 240 matches were not moved, so this allows five more at most. With the split nearly all 300
    // have to count.
    EXPECT_LE(counts[0], 245);
    EXPECT_GE(counts[1], 290);
}

TEST(TenPointEstimator, DividesThePointsByTheirWeightInPlace)
{
    SceneOptions options;
    options.count = 12;
    Scene scene = makeScene(options);
    auto points = scene.points;
    // Doubling x, y and w describes the same image point. Multiplying and dividing by 2 is exact
    // in float, so the coordinates can later be compared for equality.
    for (auto& p : points) {
        p.x1 *= 2;
        p.y1 *= 2;
        p.w1 = 2;
    }
    // A weight of zero is a point at infinity and cannot be divided out. Only the image-B side is
    // exempt: the loop below still expects w1 of this point to become 1.
    points[5].w2 = 0; // stays as it is
    const float x2 = points[5].x2;
    TenPointEstimator estimator;
    configure(estimator, 100);
    // One iteration is enough, since only the rewritten points are examined and not the quality of
    // the model.
    estimator.core.settings.iterations = 1;
    TwoViewEstimate result;
    ASSERT_EQ(estimateFundamentalTwoDistortions(estimator, priorFor(options), points.data(), 12, points.data(), 12,
                                                result),
              S_OK);
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(points[i].w1, 1.0f);
        EXPECT_EQ(points[i].x1, scene.points[i].x1);
    }
    EXPECT_EQ(points[5].w2, 0.0f);
    EXPECT_EQ(points[5].x2, x2);
}

} // namespace
} // namespace vm
