#include "applications/alignment/registration/two_view_seed.h"
#include "applications/alignment/adjustment/tests/engine_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm::testing {
namespace {

// Cameras 0 and 2 of the arc form the seed pair; 100 points in a cloud (or
// on a plane) around the origin give their correspondences.
struct TwoViewSeed : EngineScene {
    static constexpr std::uint32_t kPoints = 100;

    void SetUp() override
    {
        EngineScene::SetUp();
        pair.cameras[0] = &engine->inputs.cameras[0];
        pair.cameras[1] = &engine->inputs.cameras[2];
        truthA = *pair.cameras[0]->workingBlock;
        truthB = *pair.cameras[1]->workingBlock;
    }

    void makeScene(bool planar)
    {
        world.clear();
        correspondences.clear();
        for (std::uint32_t k = 0; k < kPoints; ++k) {
            const double u = std::sin(k * 12.9898) * 0.5 + 0.5;
            const double v = std::sin(k * 78.233) * 0.5 + 0.5;
            const double w = std::sin(k * 37.719) * 0.5 + 0.5;
            const double p[3] = {3.0 * u - 1.5, 2.0 * v - 1.0, planar ? 0.0 : 3.0 * w - 1.5};
            world.push_back({p[0], p[1], p[2]});
            const ImageObservation a = observe(truthA, 0, p);
            const ImageObservation b = observe(truthB, 2, p);
            correspondences.push_back({0, a.x, a.y, 1.0f, b.x, b.y, 1.0f});
        }
        // The homography on camera rays of the plane z = 0 (world): in A's
        // frame n . X = d with n = R_A e_z and d = n . t_A.
        Matrix3 rel;
        multiplyMatrix3Transposed(truthB.rotation, truthA.rotation, rel);
        Vector3 moved;
        multiplyMatrix3Vector(rel, truthA.translation, moved);
        const double t[3] = {truthB.translation.x - moved.x, truthB.translation.y - moved.y,
                             truthB.translation.z - moved.z};
        const double n[3] = {truthA.rotation(0, 2), truthA.rotation(1, 2), truthA.rotation(2, 2)};
        const double d = n[0] * truthA.translation.x + n[1] * truthA.translation.y + n[2] * truthA.translation.z;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                pair.rawPose.model(i, j) = rel(i, j) + t[i] * n[j] / d;
        if (!planar)
            pair.rawPose.model = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    }

    HRESULT run(std::uint32_t trusted, std::int32_t* code, std::uint32_t* kept = nullptr)
    {
        return initialisePairReconstruction(workspace, pair, trusted, static_cast<std::uint32_t>(correspondences.size()),
                                            correspondences.data(), code, kept);
    }

    // The largest angle (radians) between the relative rotations of the
    // working cameras and of the truth.
    double relativeRotationError() const
    {
        Matrix3 got, want, diff;
        multiplyMatrix3Transposed(pair.cameras[1]->workingBlock->rotation, pair.cameras[0]->workingBlock->rotation,
                                  got);
        multiplyMatrix3Transposed(truthB.rotation, truthA.rotation, want);
        multiplyMatrix3Transposed(got, want, diff);
        const double c = (diff(0, 0) + diff(1, 1) + diff(2, 2) - 1.0) * 0.5;
        return std::acos(std::max(-1.0, std::min(1.0, c)));
    }

    SfmCameraPair pair{};
    AdjustedCamera truthA{}, truthB{};
    std::vector<std::array<double, 3>> world;
    std::vector<PointCorrespondence> correspondences;
};

TEST_F(TwoViewSeed, AcceptsAGeneralSceneAndKeepsItsPoints)
{
    makeScene(false);
    pair.cameras[1]->workingBlock->translation.x += 0.02;
    std::int32_t code = -1;
    std::uint32_t kept = 0;
    ASSERT_EQ(S_OK, run(0, &code, &kept));
    EXPECT_EQ(0, code);
    EXPECT_EQ(kPoints, kept);
    EXPECT_LT(relativeRotationError(), 1e-4);
    EXPECT_EQ(kPoints, pair.cameras[0]->problemObservationCount);
}

// The start poses are one of the other three hypotheses: the resolution
// finds the true relative rotation again.
TEST_F(TwoViewSeed, ResolvesEveryAmbiguousStart)
{
    makeScene(false);
    Matrix4 m, n, mn;
    reflectionPairTransform(truthA, truthA.translation, truthB, truthB.translation, m, n);
    multiplyMatrix4(m, n, mn);
    for (const Matrix4* start : {&m, &n, &mn}) {
        for (int c = 0; c < 2; ++c) {
            AdjustedCamera& camera = *pair.cameras[c]->workingBlock;
            camera = c == 0 ? truthA : truthB;
            Matrix34 pose;
            transformPose(camera, *start, pose);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    camera.rotation(i, j) = pose(i, j);
            }
            camera.translation = {pose(0, 3), pose(1, 3), pose(2, 3)};
        }
        if (start == &m) { // the twisted pair turns B half a turn about the baseline
            EXPECT_GT(relativeRotationError(), 3.0);
        }
        std::int32_t code = -1;
        ASSERT_EQ(S_OK, run(0, &code));
        EXPECT_EQ(0, code);
        EXPECT_LT(relativeRotationError(), 1e-3);
    }
}

TEST_F(TwoViewSeed, PlaneExplainedByTheHomographyIsRefused)
{
    makeScene(true);
    const AdjustedCamera before = *pair.cameras[1]->workingBlock;
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, run(0, &code));
    EXPECT_EQ(kSeedPlanar, code);
    EXPECT_EQ(0, std::memcmp(&before, pair.cameras[1]->workingBlock, sizeof before));
}

TEST_F(TwoViewSeed, TooFewPointsAndTrustedMatches)
{
    makeScene(false);
    // 30 correspondences score below the minimum of 60.
    correspondences.resize(30);
    std::int32_t code = -1;
    ASSERT_EQ(S_OK, run(0, &code));
    EXPECT_EQ(kSeedTooFewInliers, code);

    // With 44 points moved 28 pixels across the epipolar lines the share of
    // good points decides, unless ten or more correspondences are trusted.
    makeScene(false);
    for (std::uint32_t k = 12; k < kPoints; k += 2)
        correspondences[k].y2 += 0.009f;
    std::int32_t untrustedCode = -1;
    ASSERT_EQ(S_OK, run(0, &untrustedCode));
    EXPECT_NE(0, untrustedCode);
    std::int32_t trustedCode = -1;
    ASSERT_EQ(S_OK, run(12, &trustedCode));
    EXPECT_EQ(0, trustedCode);
}

TEST(SeedHypotheses, EqualScoresKeepTheLowerHypothesis)
{
    struct Case {
        float scores[4];
        std::uint32_t best, second;
    } cases[] = {
        {{5, 5, 0, 0}, 0, 1}, {{0, 0, 0, 0}, 0, 0}, {{1, 3, 3, 2}, 1, 2}, {{0, 0, 0, 7}, 3, 0}, {{2, 9, 4, 4}, 1, 2}};
    for (const Case& c : cases) {
        std::uint32_t best = 9, second = 9;
        orderSeedHypotheses(c.scores, &best, &second);
        EXPECT_EQ(c.best, best);
        EXPECT_EQ(c.second, second);
    }
}

// Two hypotheses with the same score: the margin test refuses the pair.
TEST(SeedHypotheses, ZeroMarginIsRefused)
{
    AdjustedCamera cameras[2]{};
    const double a[3] = {-1.0, 0.0, -10.0}, b[3] = {1.0, 0.0, -10.0}, target[3] = {0.0, 0.0, 0.0};
    cameras[0] = lookAtCamera(a, target);
    cameras[1] = lookAtCamera(b, target);
    // Points at infinity count for every hypothesis and score nothing: all
    // four tie at 0 and the best is below the minimum.
    std::vector<PointTrack> tracks(40);
    std::vector<AdjustedPoint> points(40);
    std::vector<PointCorrespondence> corr(40);
    std::vector<float> errors(40, 0.0f);
    for (std::uint32_t i = 0; i < 40; ++i) {
        points[i].coordinates[2] = 1.0;
        corr[i] = {0, 0.01f * i, 0.0f, 1.0f, 0.01f * i, 0.0f, 1.0f};
    }
    std::uint32_t n = 40;
    std::int32_t code = -1;
    const Matrix3 h{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    ASSERT_EQ(S_OK, resolveTwoViewHypotheses(cameras, h, 0, tracks.data(), points.data(), corr.data(), errors.data(),
                                             0.3f, kSeedMaxError, SeedThresholds{}, &n, &code));
    EXPECT_EQ(kSeedRefused, code);
    EXPECT_EQ(40u, n);
}

TEST(SeedPoseTransforms, NegatesAnImproperResult)
{
    const double c[3] = {1.0, 2.0, -5.0}, target[3] = {0.0, 0.0, 0.0};
    const AdjustedCamera camera = lookAtCamera(c, target);
    Matrix4 flip{};
    flip(0, 0) = flip(1, 1) = flip(2, 2) = -1.0;
    flip(3, 3) = 1.0;
    Matrix34 out;
    const double r = transformPose(camera, flip, out);
    EXPECT_NEAR(camera.rotation(0, 0), out(0, 0), 1e-12);
    EXPECT_NEAR(-camera.translation.y, out(1, 3), 1e-12);
    EXPECT_EQ(-out(1, 3), r);

    Matrix4 m, n, twice;
    reflectionPairTransform(camera, camera.translation, camera, camera.translation, m, n);
    multiplyMatrix4(n, n, twice);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(i == j ? 1.0 : 0.0, twice(i, j), 1e-12);
}

} // namespace
} // namespace vm::testing
