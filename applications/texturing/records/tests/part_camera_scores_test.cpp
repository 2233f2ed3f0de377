#include "applications/texturing/records/part_camera_scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// A camera looking along +z from (0, 0, zc): K00 = 40.
TexturingCamera cameraAt(double zc)
{
    TexturingCamera c{};
    const double k[9] = {40, 0, 20, 0, 40, 20, 0, 0, 1};
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(c.projection, k, sizeof k);
    std::memcpy(c.rotation, r, sizeof r);
    c.translation[2] = -zc;
    c.width = c.height = 40;
    c.weight = 1.0f;
    return c;
}

constexpr double kOrigin[3] = {1.0, 2.0, 3.0};

// A part around world (0, 0, 10): scoring box [-1, 1]^2 x [6, 8] relative
// to the origin (so (0, 0, 10) lies inside once doubled), two vertices
// facing -z.
struct PartFixture {
    std::vector<TexturingCamera> cameras;
    std::vector<CameraObservationEntry> table;
    std::vector<Float4> points;
    std::vector<std::uint32_t> observations;
    std::vector<Float4> vertices{{-1.0f, -2.0f, 7.0f, 1.0f}, {-1.0f, -2.0f, 7.0f, 1.0f}};
    std::vector<Float4> normals{{0, 0, -1, 0}, {0, 0, -1, 0}};
    std::vector<std::uint32_t> candidates;

    PartScoringInput input()
    {
        PartScoringInput p;
        p.cameras = cameras.data();
        p.cameraCount = std::uint32_t(cameras.size());
        p.observationTable = table.data();
        p.points = points.data();
        p.pointCount = std::uint32_t(points.size());
        p.observationList = observations.data();
        p.observationCount = std::uint32_t(observations.size());
        const float lo[4] = {-1, -1, 6, 0}, hi[4] = {1, 1, 8, 0};
        std::memcpy(p.scoringBoxMin, lo, sizeof lo);
        std::memcpy(p.scoringBoxMax, hi, sizeof hi);
        std::memcpy(p.origin, kOrigin, sizeof kOrigin);
        p.vertices = vertices.data();
        p.normals = normals.data();
        p.vertexCount = std::uint32_t(vertices.size());
        p.candidates = candidates.data();
        p.candidateCount = std::uint32_t(candidates.size());
        return p;
    }
};

TEST(PartCameraScoresTest, ScoresCountPointsInTheDoubledBoxAndOnlyInFrontOfTheCamera)
{
    PartFixture f;
    // World points: two inside the box, one inside only once the box is
    // doubled (z = 11.5 -> 8.5 relative), one outside even then.
    f.points = {{0, 0, 10, 1}, {1, 2, 10, 1}, {1, 2, 11.5f, 1}, {1, 2, 14, 1}};
    f.cameras = {cameraAt(0), cameraAt(20), cameraAt(0), cameraAt(-10)};
    // Camera 0 sees all four points; camera 1 sees them from behind;
    // camera 2's entry belongs to camera 0; camera 3 observes nothing.
    f.observations = {0, 1, 2, 3};
    f.table = {{0, 0, 0, 4}, {0, 1, 0, 4}, {0, 0, 0, 4}, {0, 3, 0, 0}};
    f.candidates = {0, 1, 2, 3};
    std::vector<CameraScorePair> scores(4, CameraScorePair{-1, -1});
    ASSERT_EQ(S_OK, scorePartCameras(f.input(), scores.data()));

    EXPECT_NEAR(4.0 + 4.0 + 40.0 / 11.5, scores[0].primary, 1e-5);
    EXPECT_EQ(0.0, scores[0].fallback);
    // Everything lies behind camera 1: no primary score and no fallback
    // (the vertices are behind it too).
    EXPECT_EQ(0.0, scores[1].primary);
    EXPECT_EQ(0.0, scores[1].fallback);
    EXPECT_EQ(-2147467259.0, scores[2].primary);
    EXPECT_EQ(0.0, scores[2].fallback);
    // Camera 3 at z = -10 sees the two vertices (world z = 10) squarely
    // at depth 20: (1 / 20 x 40)^2 each.
    EXPECT_EQ(0.0, scores[3].primary);
    EXPECT_NEAR(8.0, scores[3].fallback, 1e-5);
}

TEST(PartCameraScoresTest, FallbackIgnoresFacesTurnedAwayAndPointsAtTheCamera)
{
    PartFixture f;
    f.normals = {{0, 0, 1, 0}, {0, 0, -1, 0}};
    // Camera 1 sits exactly on the vertices' plane: depth 0 adds nothing.
    f.cameras = {cameraAt(-10), cameraAt(10)};
    f.table = {{0, 0, 0, 0}, {0, 1, 0, 0}};
    f.candidates = {1, 0};
    std::vector<CameraScorePair> scores(2);
    ASSERT_EQ(S_OK, scorePartCameras(f.input(), scores.data()));
    EXPECT_EQ(0.0, scores[0].fallback);
    EXPECT_NEAR(4.0, scores[1].fallback, 1e-5);
    for (const auto& s : scores)
        EXPECT_TRUE(std::isfinite(s.fallback));
}

TEST(PartCameraScoresTest, RefusesBadInputsBeforeScoring)
{
    PartFixture f;
    f.cameras = {cameraAt(0)};
    f.table = {{0, 0, 0, 0}};
    f.candidates = {};
    EXPECT_EQ(S_OK, scorePartCameras(f.input(), nullptr));
    f.candidates = {0, 1};
    std::vector<CameraScorePair> scores(2, CameraScorePair{7, 7});
    EXPECT_EQ(E_INVALIDARG, scorePartCameras(f.input(), scores.data()));
    EXPECT_EQ(7.0, scores[0].primary);
    EXPECT_EQ(E_POINTER, scorePartCameras(f.input(), nullptr));
    // An observation range past the list and a point index past the
    // points are left out.
    f.candidates = {0};
    f.points = {{0, 0, 10, 1}};
    f.observations = {0, 5};
    f.table = {{0, 0, 0, 9}};
    ASSERT_EQ(S_OK, scorePartCameras(f.input(), scores.data()));
    EXPECT_NEAR(4.0, scores[0].primary, 1e-6);
}

} // namespace
} // namespace vm
