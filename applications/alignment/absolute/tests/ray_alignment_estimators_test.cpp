/*
 * Runs the similarity, rigid and scale-about-camera estimators on synthetic ray-to-point records
 * whose true transform is known. The recovery tests seed both the scene generator and the runtime
 * generator, run an estimator and compare transform, score and inlier count with the truth. The
 * other tests give too few records, groupings that do not fit, or points with W = 0, and check the
 * result code along with what happens to the result and the caller's lists. The scorer and the
 * one-record scale solver are also called directly, with their state filled in by hand.
 */
#include "applications/alignment/absolute/ray_alignment_estimators.h"

#include "applications/alignment/absolute/tests/ray_scene.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::makeRayScene;
using testing::makeTruth;
using testing::RayScene;
using testing::RaySceneOptions;
using testing::rotationAngleDegrees;

// The thresholds are 1 - cos of an angle: about 1.52e-4 for 1 degree and 1.37e-3 for 3 degrees.
// They suit the angular cost; the camera-based scale test sets its own values.
void engineSettings(RayEstimatorState& s)
{
    s.hypothesesPerRound = 20;
    s.T1 = 1.0f - std::cos(static_cast<float>(3.14159265358979 / 180.0));
    s.T2 = 1.0f - std::cos(static_cast<float>(3.0 * 3.14159265358979 / 180.0));
}

// Counts the records generated with a right ray. It is the yardstick for inlierCount, which may
// differ a little because noise can push a right record out and chance can let a wrong one in.
int trueInliers(const RayScene& s)
{
    int n = 0;
    for (bool b : s.inlier)
        n += b;
    return n;
}

// One recovery case. The name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
struct RayCase {
    const char* name;
    // Chooses the estimator and also the scene: the true scale is 1.6 when set and 1.0 otherwise.
    bool similarity;
    int groupOne; // of 300 records
    int wide;     // leading group-1 records scored with the second threshold
    double degrees; // rotation tolerance: the best minimal sample under 0.07 degrees of noise
    double scaleShare; // scale tolerance, relative
};

class RayAlignmentTest : public ::testing::TestWithParam<RayCase> {};

// Every record in group 1, and g1 = 3, where every sample comes from group 2
// and every hypothesis is stored inverted. With every record scored by the
// 3-degree threshold (the ground-control use) the cost tells the hypotheses
// apart less sharply.
TEST_P(RayAlignmentTest, RecoversTheTransformAmongWrongRays)
{
    const RayCase& c = GetParam();
    // Two scenes per case, each with a fresh estimator, so nothing carries over from the first
    // run.
    for (unsigned seed : {1u, 2u}) {
        std::mt19937 rng(seed);
        RaySceneOptions o;
        o.groupOne = c.groupOne;
        o.withScale = c.similarity;
        RayScene s = makeRayScene(rng, o, makeTruth(rng, c.similarity));
        RayAlignmentEstimator e;
        engineSettings(e.state);
        // The first count splits the list: records below it are group 1 and the rest group 2, so
        // the scene must be built with the same groupOne.
        RayGrouping g{static_cast<std::uint32_t>(c.groupOne), static_cast<std::uint32_t>(c.wide), 0, {}};
        // Must come right before the estimate to make its random draws repeatable; the scene uses
        // its own generator.
        seedRuntimeRand(seed);
        SimilarityHypothesis result{};
        const HRESULT hr =
            c.similarity
                ? estimateSimilarityFromRays(e, g, s.records.data(), 300, s.records.data(), 300, result)
                : estimateRigidFromRays(e, g, s.records.data(), 300, s.records.data(), 300, result);
        ASSERT_EQ(hr, S_OK);
        EXPECT_LT(rotationAngleDegrees(result.transform.rotation, s.truth.rotation), c.degrees) << c.name << seed;
        // The true scale is 1.6, so a share of 0.005 allows an error of 0.008 and 0.03 allows
        // 0.048. The rigid result must be exactly 1.0, not merely close.
        if (c.similarity)
            EXPECT_NEAR(result.transform.scale, s.truth.scale, c.scaleShare * s.truth.scale) << c.name << seed;
        else
            EXPECT_EQ(result.transform.scale, 1.0);
        // Mapping the origin cancels rotation and scale, so the three comparisons below test the
        // translation alone.
        const Vector3 mapped = testing::apply(result.transform, {0, 0, 0});
        const Vector3 truth = testing::apply(s.truth, {0, 0, 0});
        EXPECT_NEAR(mapped.x, truth.x, 0.1);
        EXPECT_NEAR(mapped.y, truth.y, 0.1);
        EXPECT_NEAR(mapped.z, truth.z, 0.1);
        // About a quarter of the records are wrong; with 225 right ones the bound is 213 after
        // truncation.
        EXPECT_GE(result.inlierCount, static_cast<std::uint32_t>(0.95 * trueInliers(s))) << c.name << seed;
        // A hypothesis is built from four records, which is why a list of just four is treated
        // separately below.
        EXPECT_EQ(result.sampleCount, 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Estimators, RayAlignmentTest,
                         ::testing::Values(RayCase{"similarity", true, 300, 0, 0.5, 0.005},
                                           RayCase{"similarityGroupTwo", true, 3, 3, 0.5, 0.005},
                                           RayCase{"similarityControl", true, 300, 300, 2.5, 0.03},
                                           RayCase{"rigid", false, 300, 0, 0.5, 0.005},
                                           RayCase{"rigidGroupTwo", false, 3, 3, 0.5, 0.005},
                                           RayCase{"rigidControl", false, 300, 300, 2.5, 0.03}),
                         [](const auto& info) { return info.param.name; });

TEST(RayAlignment, FourRecordsGiveTheIdentity)
{
    std::mt19937 rng(3);
    RaySceneOptions o;
    o.count = 4;
    o.groupOne = 4;
    RayScene s = makeRayScene(rng, o, makeTruth(rng, true));
    RayAlignmentEstimator e;
    const RayGrouping g{4, 4, 0, {}};
    for (bool similarity : {false, true}) {
        SimilarityHypothesis result{};
        // Preset to a wrong value so that the zero expected below proves the estimator resets the
        // result.
        result.inlierCount = 3;
        const HRESULT hr = similarity
                               ? estimateSimilarityFromRays(e, g, s.records.data(), 4, s.records.data(), 4, result)
                               : estimateRigidFromRays(e, g, s.records.data(), 4, s.records.data(), 4, result);
        EXPECT_EQ(hr, S_FALSE);
        // The score is a cost, and 1e10 stands for no hypothesis found.
        EXPECT_EQ(result.score, 1e10);
        EXPECT_EQ(result.inlierCount, 0u);
        EXPECT_EQ(result.transform.scale, 1.0);
        const Matrix3 identity = Matrix3::identity();
        // A bytewise comparison: even a -0.0 in place of 0.0 would fail, so the identity must be
        // assigned and not computed.
        EXPECT_EQ(std::memcmp(&result.transform.rotation, &identity, sizeof(Matrix3)), 0);
    }
}

// A point at infinity among the similarity samples is refused before
// anything changes: the caller's lists stay as they were and the result is
// not touched.
TEST(RayAlignment, SimilarityRefusesPointsAtInfinityBeforeChangingAnything)
{
    std::mt19937 rng(4);
    RaySceneOptions o;
    o.count = 40;
    o.groupOne = 40;
    RayScene s = makeRayScene(rng, o, makeTruth(rng, true));
    s.records[17].point[3] = 0.0;
    // A full copy taken after the W = 0 edit, so the comparison below covers the edited record
    // too.
    const std::vector<RayPointCorrespondence> before = s.records;
    RayAlignmentEstimator e;
    SimilarityHypothesis result{};
    // Marker values, different from a fresh result, show whether the refused call writes anything.
    result.score = 77.0;
    result.transform.scale = 3.0;
    EXPECT_EQ(estimateSimilarityFromRays(e, {40, 40, 0, {}}, s.records.data(), 40, s.records.data(), 40, result),
              E_FAIL);
    // These checks must stay ahead of the rigid call, which succeeds and overwrites the result.
    EXPECT_EQ(std::memcmp(before.data(), s.records.data(), 40 * sizeof(RayPointCorrespondence)), 0);
    EXPECT_EQ(result.score, 77.0);
    EXPECT_EQ(result.transform.scale, 3.0);
    // The rigid estimator takes the same list: the point stays at infinity.
    EXPECT_EQ(estimateRigidFromRays(e, {40, 40, 0, {}}, s.records.data(), 40, s.records.data(), 40, result), S_OK);
    EXPECT_EQ(s.records[17].point[3], 0.0);
    EXPECT_EQ(s.records[16].point[3], 1.0);
}

TEST(RayAlignment, GroupingsThatDoNotFitTheListsAreRefused)
{
    std::mt19937 rng(5);
    RaySceneOptions o;
    o.count = 10;
    o.groupOne = 10;
    RayScene s = makeRayScene(rng, o, makeTruth(rng, true));
    const std::vector<RayPointCorrespondence> before = s.records;
    // Each entry breaks one limit for ten records: 11 in group 1 exceeds the list, 6 wide records
    // exceed the 5 in group 1, and 6 exceeds the 5 records left for group 2.
    const RayGrouping bad[] = {{11, 0, 0, {}}, {5, 6, 0, {}}, {5, 0, 6, {}}};
    RayAlignmentEstimator e;
    ScaleAlignmentEstimator scale;
    const Matrix3 R = Matrix3::identity();
    const Vector3 zero{0, 0, 0};
    for (const RayGrouping& g : bad) {
        SimilarityHypothesis result{};
        EXPECT_EQ(estimateRigidFromRays(e, g, s.records.data(), 10, s.records.data(), 10, result), E_INVALIDARG);
        EXPECT_EQ(estimateSimilarityFromRays(e, g, s.records.data(), 10, s.records.data(), 10, result), E_INVALIDARG);
        // The scene has eleven cameras per frame, hence 22. The pose pointers are valid, so it is
        // the grouping that is refused.
        const ScaleAlignmentSetup setup{g, s.cameras.data(), 22, &R, &zero, &zero};
        EXPECT_EQ(estimateScaleAboutCamera(scale, setup, s.records.data(), 10, s.records.data(), 10, result),
                  E_INVALIDARG);
    }
    // Compared once at the end, after all nine calls, because none of them may have reordered or
    // divided the records.
    EXPECT_EQ(std::memcmp(before.data(), s.records.data(), 10 * sizeof(RayPointCorrespondence)), 0);
}

// The angular cost of one record: on the ray none (an inlier), straight
// behind the origin F = 4.
TEST(RayAlignment, AngularCostOfRaysThroughAndAwayFromThePoint)
{
    // The state is filled by hand, so the scorer runs without any sampling.
    RayEstimatorState s;
    s.grouping = {2, 0, 0, {}};
    s.first = ThresholdSet{0.01f, 5.064281f * 0.01f, 0.1f, 2, 1.0, 1.0};
    s.second = s.first;
    RayPointCorrespondence r[2]{};
    r[0].direction = {0, 0, 1};
    r[0].point[2] = 5.0;
    r[0].point[3] = 1.0;
    r[1] = r[0];
    r[1].point[2] = -5.0;
    s.scoringList = r;
    SimilarityHypothesis h[1]{};
    h[0].transform = SimilarityTransform::identity();
    // Both index lists matter: this one names the hypothesis to score, the next one the record to
    // score it on.
    const std::uint32_t listed = 0;
    const std::uint32_t first[1] = {0};
    scoreRayHypotheses(s, h, &listed, 1, first, 1);
    EXPECT_EQ(h[0].score, 0.0);
    EXPECT_EQ(h[0].inlierCount, 1u);
    // Cleared so that the figures of the second call stand alone.
    h[0].score = 0;
    h[0].inlierCount = 0;
    const std::uint32_t second[1] = {1};
    scoreRayHypotheses(s, h, &listed, 1, second, 1);
    // With F = 4 this is 4 / 4.0506 * 0.01, about 0.009875. The cost levels off just below the
    // first threshold, so one wrong ray cannot dominate a sum.
    const float expected = 4.0f / (4.0f + 5.064281f * 0.01f) * 0.01f;
    // Exact equality holds as long as the scorer does the same float operations in the same order
    // and widens to double afterwards.
    EXPECT_EQ(h[0].score, double(expected));
    EXPECT_EQ(h[0].inlierCount, 0u);
}

// ---------------------------------------------------------------------------
// Scale about a camera.

struct ScaleFixture {
    Matrix3 rotation;
    Vector3 translation;
    // In the point frame; scaling leaves this point where it is.
    Vector3 centre;
    double scale;
    // The same map written as a single similarity, for comparison with the results.
    SimilarityTransform truth;
};

// Makes a random pose with a fixed scale of 1.35, a value clearly different from 1, so that an
// estimator returning no scaling fails.
ScaleFixture makeScaleFixture(std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    ScaleFixture f;
    f.rotation = testing::smallRotation(rng, 0.5);
    f.translation = {unit(rng), unit(rng), unit(rng)};
    // Keeps z between -7 and -5, away from the points near the origin. A point close to the centre
    // would hardly move with the scale.
    f.centre = {unit(rng), unit(rng), -6.0 + unit(rng)};
    f.scale = 1.35;
    // x -> R_p (C + m (x - C)) + t_p
    Vector3 rc;
    multiplyMatrix3Vector(f.rotation, f.centre, rc);
    f.truth.rotation = f.rotation;
    f.truth.scale = f.scale;
    // Expanding the formula gives m R x + (1 - m) R C + t, so the scale changes the translation as
    // well; here 1 - m is -0.35.
    f.truth.translation = {(1 - f.scale) * rc.x + f.translation.x, (1 - f.scale) * rc.y + f.translation.y,
                           (1 - f.scale) * rc.z + f.translation.z};
    return f;
}

// The setup points into the fixture and the scene's camera list, so both must outlive it and the
// list must not grow meanwhile.
ScaleAlignmentSetup setupOf(const ScaleFixture& f, const RayScene& s, std::uint32_t g1)
{
    return {{g1, 0, 0, {}},
            s.cameras.data(),
            static_cast<std::uint32_t>(s.cameras.size()),
            &f.rotation,
            &f.translation,
            &f.centre};
}

// The same exact geometry as a group-1 record (ray in the ray frame) and as
// a group-2 record (ray mapped into the point frame, point into the ray
// frame) gives the same scale.
TEST(ScaleAboutCamera, BothGroupsGiveTheSameScaleForTheSameGeometry)
{
    std::mt19937 rng(6);
    for (int trial = 0; trial < 5; ++trial) {
        const ScaleFixture f = makeScaleFixture(rng);
        SimilarityTransform inverse;
        invertSimilarity(f.truth, inverse);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const Vector3 X = {2 * unit(rng), 2 * unit(rng), 2 * unit(rng)}; // point frame
        const Vector3 Y = testing::apply(f.truth, X);                    // ray frame
        const Vector3 o1 = {3 * unit(rng), 3 * unit(rng), -10.0};        // ray frame
        RayPointCorrespondence one{};
        one.origin = o1;
        // Left unnormalised, so the result must not depend on the ray's length.
        one.direction = {Y.x - o1.x, Y.y - o1.y, Y.z - o1.z};
        one.point[0] = X.x;
        one.point[1] = X.y;
        one.point[2] = X.z;
        one.point[3] = 1.0;
        RayPointCorrespondence two{};
        // Carries the same ray into the point frame by the inverse map, which keeps its line
        // through the matching point.
        two.origin = testing::apply(inverse, o1);
        two.direction = {X.x - two.origin.x, X.y - two.origin.y, X.z - two.origin.z};
        // Doubling the coordinates along with W leaves the point at Y, so forgetting the division
        // by W would show as a wrong scale.
        two.point[0] = 2 * Y.x; // W = 2
        two.point[1] = 2 * Y.y;
        two.point[2] = 2 * Y.z;
        two.point[3] = 2.0;
        ScaleAlignmentEstimator e;
        // With one record in group 1, index 0 below is read as group 1 and index 1 as group 2.
        e.setup = {{1, 0, 0, {}}, nullptr, 0, &f.rotation, &f.translation, &f.centre};
        e.state.grouping = e.setup.grouping;
        // The solver is called directly here, so both derived centres have to be set first: R C,
        // and then R C + t, the centre in the ray frame.
        multiplyMatrix3Vector(f.rotation, f.centre, e.rotatedCentre);
        e.movedCentre = {e.rotatedCentre.x + f.translation.x, e.rotatedCentre.y + f.translation.y,
                         e.rotatedCentre.z + f.translation.z};
        SimilarityTransform a, b;
        ASSERT_EQ(solveScaleAboutCamera(e, one, 0, a), 1);
        ASSERT_EQ(solveScaleAboutCamera(e, two, 1, b), 1);
        EXPECT_NEAR(a.scale, f.scale, 1e-9);
        EXPECT_NEAR(b.scale, f.scale, 1e-9);
        EXPECT_LT(testing::transformGap(a, f.truth), 1e-9);
        // A point on the camera centre gives no scale.
        RayPointCorrespondence atCentre = one;
        // Here x - C is zero, so m (x - C) is zero for every m and the ray says nothing about the
        // scale.
        atCentre.point[0] = f.centre.x;
        atCentre.point[1] = f.centre.y;
        atCentre.point[2] = f.centre.z;
        EXPECT_EQ(solveScaleAboutCamera(e, atCentre, 0, a), 0);
    }
}

struct ScaleCase {
    const char* name;
    int groupOne; // of 200
    bool pointAtInfinity;
};

class ScaleAboutCameraTest : public ::testing::TestWithParam<ScaleCase> {};

// Records of both groups seen through the cameras; a W = 0 record among
// them is never drawn into a hypothesis nor scored, so the cost stays
// finite and the scale right.
TEST_P(ScaleAboutCameraTest, RecoversTheScale)
{
    const ScaleCase& c = GetParam();
    std::mt19937 rng(7);
    const ScaleFixture f = makeScaleFixture(rng);
    RaySceneOptions o;
    o.count = 200;
    o.groupOne = c.groupOne;
    RayScene s = makeRayScene(rng, o, f.truth);
    if (c.pointAtInfinity) {
        // The first and last records: in the half split they fall one in each group, otherwise
        // both lie in group 1.
        for (int i : {0, 199}) {
            s.records[i].point[3] = 0.0;
            // Keeps the expected inlier count honest, since a record that is not scored cannot be
            // counted.
            s.inlier[i] = false;
        }
    }
    ScaleAlignmentEstimator e;
    e.state.T1 = 16.0f;
    e.state.T2 = 64.0f;
    seedRuntimeRand(7);
    SimilarityHypothesis result{};
    ASSERT_EQ(estimateScaleAboutCamera(e, setupOf(f, s, c.groupOne), s.records.data(), 200, s.records.data(), 200,
                                       result),
              S_OK);
    // Dividing by W = 0 would give infinity or NaN. The next check also rules out 1e10, the score
    // of an estimate without a hypothesis.
    EXPECT_TRUE(std::isfinite(result.score)) << c.name;
    EXPECT_LT(result.score, 1e10) << c.name;
    EXPECT_NEAR(result.transform.scale, f.scale, 0.005 * f.scale) << c.name;
    // The rotation is an input here and must come back bit for bit; the scale is what gets
    // estimated.
    EXPECT_EQ(std::memcmp(&result.transform.rotation, &f.rotation, sizeof(Matrix3)), 0) << c.name;
    EXPECT_GE(result.inlierCount, static_cast<std::uint32_t>(0.9 * trueInliers(s))) << c.name;
    // One record fixes the single unknown.
    EXPECT_EQ(result.sampleCount, 1u);
    if (c.pointAtInfinity) {
        EXPECT_EQ(s.records[0].point[3], 0.0); // left undivided
    }
}

// The five cases cover either group alone and both together, with points at infinity added to two
// of them.
INSTANTIATE_TEST_SUITE_P(Groups, ScaleAboutCameraTest,
                         ::testing::Values(ScaleCase{"groupOne", 200, false}, ScaleCase{"groupTwo", 0, false},
                                           ScaleCase{"half", 100, false}, ScaleCase{"groupOneAtInfinity", 200, true},
                                           ScaleCase{"halfAtInfinity", 100, true}),
                         [](const auto& info) { return info.param.name; });

// A list no longer than the one-record sample ends with S_FALSE, as four records do for the rigid
// and similarity estimators.
TEST(ScaleAboutCamera, OneRecordGivesNoScale)
{
    std::mt19937 rng(8);
    const ScaleFixture f = makeScaleFixture(rng);
    RaySceneOptions o;
    o.count = 1;
    o.groupOne = 1;
    RayScene s = makeRayScene(rng, o, f.truth);
    ScaleAlignmentEstimator e;
    SimilarityHypothesis result{};
    EXPECT_EQ(estimateScaleAboutCamera(e, setupOf(f, s, 1), s.records.data(), 1, s.records.data(), 1, result),
              S_FALSE);
    // Unlike those two, which report a scale of 1.0, this one marks the missing answer with -1.0.
    EXPECT_EQ(result.transform.scale, -1.0);
    EXPECT_EQ(result.score, 1e10);
}

} // namespace
} // namespace vm
