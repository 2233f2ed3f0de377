#include "applications/texturing/records/part_camera_scores.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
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
        p.team = ParallelTeam::whole();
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

TEST(PassObservationsTest, SourcesAreCheckedAgainstThePassCameras)
{
    const CameraObservationEntry table[3] = {{0, 0, 0, 1}, {0, 1, 1, 1}, {0, 2, 0, 2}};
    const Float4 points[2] = {{0, 0, 10, 1}, {1, 0, 10, 1}};
    const std::uint32_t list[2] = {0, 1};
    Holder<ICameraObservationSource> source;
    EXPECT_EQ(E_POINTER, createCameraObservationSource(source.put(), nullptr, 3, points, 2, list, 2));
    EXPECT_EQ(E_POINTER, createCameraObservationSource(source.put(), table, 3, nullptr, 2, list, 2));
    EXPECT_EQ(E_POINTER, createCameraObservationSource(nullptr, table, 3, points, 2, list, 2));
    ASSERT_EQ(S_OK, createCameraObservationSource(source.put(), table, 3, points, 2, list, 2));

    PassObservations read;
    EXPECT_EQ(E_FAIL, readPassObservations(source.get(), 2, read));
    EXPECT_EQ(nullptr, read.table);
    ASSERT_EQ(S_OK, readPassObservations(source.get(), 3, read));
    ASSERT_EQ(2u, read.pointCount);
    ASSERT_EQ(2u, read.listCount);
    EXPECT_EQ(2u, read.table[2].count);
    EXPECT_EQ(1.0f, read.points[1].x);
    EXPECT_EQ(1u, read.list[1]);
    // Without a source every camera has an empty entry of its own.
    ASSERT_EQ(S_OK, readPassObservations(nullptr, 4, read));
    for (std::uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(c, read.table[c].camera);
        EXPECT_EQ(0u, read.table[c].count);
    }
    EXPECT_EQ(0u, read.pointCount);
}

// Tie-point lists of three cameras; the index count can be inflated.
class FakeTiePointLists final : public ComObject<FakeTiePointLists, IPointVisibilityLists> {
public:
    HRESULT GetPoints(const TiePoint** points, std::uint32_t* count) override
    {
        *points = points_;
        *count = 2;
        return S_OK;
    }
    HRESULT GetIndices(const std::uint32_t** indices, std::uint64_t* count) override
    {
        *indices = indices_;
        *count = indexCount;
        return S_OK;
    }
    HRESULT GetCameraRecords(const TiePointObservations** records, std::uint32_t* count) override
    {
        *records = records_;
        *count = 3;
        return S_OK;
    }
    HRESULT Save(IStream*) override { return E_NOTIMPL; }

    std::uint64_t indexCount = 3;

private:
    const TiePoint points_[2] = {{0, 0, 10, 1}, {0, 3, 10, 1}};
    const std::uint32_t indices_[3] = {1, 0, 1};
    const TiePointObservations records_[3] = {{0, 0, 0, 1}, {1, 1, 1, 2}, {2, 7, 3, 0}};
};

TEST(PassObservationsTest, TiePointListsAreReadInPlace)
{
    Holder<IPointVisibilityLists> lists;
    ASSERT_EQ(S_OK, (createObject<IPointVisibilityLists, FakeTiePointLists>(lists.put())));
    EXPECT_EQ(E_POINTER, createTiePointObservationSource(nullptr, lists.get()));
    Holder<ICameraObservationSource> source;
    EXPECT_EQ(E_POINTER, createTiePointObservationSource(source.put(), nullptr));
    ASSERT_EQ(S_OK, createTiePointObservationSource(source.put(), lists.get()));
    PassObservations read;
    EXPECT_EQ(E_FAIL, readPassObservations(source.get(), 4, read));
    ASSERT_EQ(S_OK, readPassObservations(source.get(), 3, read));
    EXPECT_EQ(1u, read.table[1].camera);
    EXPECT_EQ(2u, read.table[1].count);
    EXPECT_EQ(7u, read.table[2].camera); // an entry of another camera stays as it is
    EXPECT_EQ(3.0f, read.points[1].y);
    ASSERT_EQ(3u, read.listCount);
    EXPECT_EQ(1u, read.list[2]);

    // Scored through the source: camera 0 observes point 1, camera 1
    // points 0 and 1, camera 2's entry names camera 7.
    PartFixture f;
    f.cameras = {cameraAt(0), cameraAt(0), cameraAt(0)};
    f.candidates = {0, 1, 2};
    PartScoringInput input = f.input();
    input.observationTable = read.table;
    input.points = read.points;
    input.pointCount = read.pointCount;
    input.observationList = read.list;
    input.observationCount = read.listCount;
    std::vector<CameraScorePair> scores(3);
    ASSERT_EQ(S_OK, scorePartCameras(input, scores.data()));
    // Both points lie in the doubled box, each at depth 10 with K00 = 40.
    EXPECT_NEAR(4.0, scores[0].primary, 1e-6);
    EXPECT_NEAR(8.0, scores[1].primary, 1e-6);
    EXPECT_EQ(static_cast<double>(E_FAIL), scores[2].primary);
    EXPECT_EQ(0.0, scores[2].fallback);

    static_cast<FakeTiePointLists*>(lists.get())->indexCount = std::uint64_t{1} << 32;
    EXPECT_EQ(E_INVALIDARG, readPassObservations(source.get(), 3, read));
}

class BlockScoresTest : public testing::ModelStoreTest {
protected:
    // A page over one triangle at world z = 10 facing -z, stored about
    // `meshOrigin`, whose box is the triangle's turned by `frame` about
    // the part's origin kOrigin, with candidates camera 0 (at z = 0,
    // looking at it) and camera 1 (at z = 20, with the triangle behind).
    Holder<IAtlasPage> page(const double meshOrigin[3])
    {
        const double world[3][3] = {{-0.5, -0.5, 10}, {0, 0.5, 10}, {0.5, -0.5, 10}};
        Holder<IPartMesh> mesh;
        EXPECT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), meshOrigin, makeVertexLayout(3, 3, 0), makeTriangleLayout(1, 1), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        EXPECT_EQ(S_OK, mesh->getVertexArrays(&p, &r, &vl));
        EXPECT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        for (std::uint32_t k = 0; k < 3; ++k) {
            p[k] = {float(world[k][0] - meshOrigin[0]), float(world[k][1] - meshOrigin[1]),
                    float(world[k][2] - meshOrigin[2]), 1};
            r[k] = {100, k, 0};
        }
        tris[0] = {{0, 1, 2}};
        PartBox bounds{};
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, createModelObject(0, bounds, meshOrigin, cache_.get(), part.put()));
        EXPECT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        // The triangle relative to kOrigin, turned: the box around it.
        Box box{};
        box.min = {FLT_MAX, FLT_MAX, FLT_MAX, 0};
        box.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
        for (const auto& w : world) {
            const double q[3] = {w[0] - kOrigin[0], w[1] - kOrigin[1], w[2] - kOrigin[2]};
            float b[3];
            for (int i = 0; i < 3; ++i)
                b[i] = float(frame[3 * i] * q[0] + frame[3 * i + 1] * q[1] + frame[3 * i + 2] * q[2]);
            box.min = {std::fmin(box.min.x, b[0]), std::fmin(box.min.y, b[1]), std::fmin(box.min.z, b[2]), 0};
            box.max = {std::fmax(box.max.x, b[0]), std::fmax(box.max.y, b[1]), std::fmax(box.max.z, b[2]), 0};
        }
        ImageWindowRecord records[2]{};
        records[0].camera = 0;
        records[1].camera = 1;
        Holder<IAtlasPage> out;
        EXPECT_EQ(S_OK, createAtlasPage(out.put(), part.get(), box, 2, records));
        return out;
    }

    std::vector<CameraScorePair> scores(IAtlasPage* atlasPage, const PassObservations& observations)
    {
        const TexturingCamera cameras[2] = {cameraAt(0), cameraAt(20)};
        BlockScoringFrame scoring;
        scoring.cameras = cameras;
        scoring.cameraCount = 2;
        scoring.observations = &observations;
        scoring.team = ParallelTeam::whole();
        std::copy(frame, frame + 9, scoring.boxFrame);
        std::copy(kOrigin, kOrigin + 3, scoring.origin);
        CountedBuffer<CameraScorePair> out;
        EXPECT_EQ(S_OK, scoreBlockCameras(scoring, atlasPage, out));
        return std::vector<CameraScorePair>(out.data(), out.data() + out.size());
    }

    // A quarter turn about z.
    double frame[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
};

TEST_F(BlockScoresTest, ABlockIsScoredByItsOwnMeshAndBoxWhateverTheMeshOrigin)
{
    PassObservations none;
    ASSERT_EQ(S_OK, readPassObservations(nullptr, 2, none));
    const double same[3] = {kOrigin[0], kOrigin[1], kOrigin[2]};
    const double moved[3] = {kOrigin[0] + 5, kOrigin[1] - 3, kOrigin[2] + 2};
    const auto atSame = scores(page(same).get(), none);
    const auto atMoved = scores(page(moved).get(), none);
    ASSERT_EQ(2u, atSame.size());
    ASSERT_EQ(2u, atMoved.size());
    // Three vertices at depth 10 with K00 = 40, facing the camera centre
    // at cos^2 = 100 / (100 + r^2) for their distances r from the axis.
    const double expected = 16.0 * (2 * 100 / 100.5 + 100 / 100.25);
    EXPECT_EQ(0.0, atSame[0].primary);
    EXPECT_NEAR(expected, atSame[0].fallback, 1e-3);
    EXPECT_NEAR(atSame[0].fallback, atMoved[0].fallback, 1e-3);
    // The triangle lies behind camera 1.
    EXPECT_EQ(0.0, atSame[1].fallback);
    EXPECT_EQ(0.0, atMoved[1].fallback);

    // A point observed by camera 0 at the triangle counts inside the turned
    // box; one observed by camera 1 beside it lies outside even doubled.
    const CameraObservationEntry table[2] = {{0, 0, 0, 1}, {0, 1, 1, 1}};
    const Float4 points[2] = {{0, 0, 10, 1}, {0, 3, 10, 1}};
    const std::uint32_t list[2] = {0, 1};
    Holder<ICameraObservationSource> source;
    ASSERT_EQ(S_OK, createCameraObservationSource(source.put(), table, 2, points, 2, list, 2));
    PassObservations seen;
    ASSERT_EQ(S_OK, readPassObservations(source.get(), 2, seen));
    const auto observed = scores(page(moved).get(), seen);
    EXPECT_NEAR(4.0, observed[0].primary, 1e-6);
    EXPECT_EQ(0.0, observed[0].fallback);
    EXPECT_EQ(0.0, observed[1].primary);
    EXPECT_EQ(0.0, observed[1].fallback);

    CountedBuffer<CameraScorePair> out;
    BlockScoringFrame empty;
    EXPECT_EQ(E_POINTER, scoreBlockCameras(empty, page(same).get(), out));
    empty.observations = &none;
    EXPECT_EQ(E_POINTER, scoreBlockCameras(empty, nullptr, out));
}

} // namespace
} // namespace vm
