// The adaptive smoothing: neighbour lists, vertex classes and radii, the
// spread of radii along the surface, and what the smoothing does to noise,
// spikes, fixed, anchored and unused vertices.
#include "applications/mvs/partmesh/mesh_smoothing.h"

#include "applications/core/base/object_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

Vector4f v4(float x, float y, float z, float w = 0.05f) { return Vector4f{x, y, z, w}; }

struct TestMesh {
    std::vector<Vector4f> positions;
    std::vector<SurfaceVertexRecord> vertices;
    std::vector<MeshTriangle> triangles;
    std::vector<std::uint32_t> cameras;
    std::vector<SeamAnchor> anchors;
    GeometryBox clip{};
    bool withClip = false;

    SmoothingMesh view()
    {
        SmoothingMesh m;
        m.vertexCount = positions.size();
        m.positions = positions.data();
        m.vertices = vertices.data();
        m.triangleCount = triangles.size();
        m.triangles = triangles.data();
        m.cameraIndices = cameras.data();
        m.cameraIndexCount = cameras.size();
        m.clipBox = withClip ? &clip : nullptr;
        m.anchors = anchors.data();
        m.anchorCount = anchors.size();
        return m;
    }

    // A vertex with one camera list of its own.
    void add(Vector4f p, std::vector<std::uint32_t> cams, std::int32_t code = 5, float radius = 0.05f)
    {
        positions.push_back(p);
        vertices.push_back(SurfaceVertexRecord{0, code, std::uint32_t(cameras.size()), std::uint32_t(cams.size()), radius});
        cameras.insert(cameras.end(), cams.begin(), cams.end());
    }
};

// A regular grid sheet z = 0 of (n + 1)^2 vertices with spacing d, all seen by camera 0.
TestMesh gridSheet(std::uint32_t n, float d, float noise, std::uint32_t seed)
{
    TestMesh m;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-noise, noise);
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i)
            m.add(v4(d * float(i), d * float(j), noise > 0 ? u(rng) : 0.0f), {0});
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, e = c + 1;
            m.triangles.push_back({{a, b, e}});
            m.triangles.push_back({{a, e, c}});
        }
    return m;
}

TestMesh octahedron()
{
    TestMesh m;
    const Vector4f p[6] = {v4(1, 0, 0), v4(-1, 0, 0), v4(0, 1, 0), v4(0, -1, 0), v4(0, 0, 1), v4(0, 0, -1)};
    for (const Vector4f& q : p)
        m.add(q, {0});
    m.triangles = {{{0, 2, 4}}, {{2, 1, 4}}, {{1, 3, 4}}, {{3, 0, 4}}, {{2, 0, 5}}, {{1, 2, 5}}, {{3, 1, 5}}, {{0, 3, 5}}};
    return m;
}

double laplacianRms(const TestMesh& m, std::uint32_t n)
{
    double s = 0;
    std::uint32_t k = 0;
    for (std::uint32_t j = 1; j < n; ++j)
        for (std::uint32_t i = 1; i < n; ++i) {
            const std::uint32_t v = j * (n + 1) + i;
            const double mean = (m.positions[v - 1].z + m.positions[v + 1].z + m.positions[v - n - 1].z +
                                 m.positions[v + n + 1].z) /
                                4.0;
            s += (m.positions[v].z - mean) * (m.positions[v].z - mean);
            ++k;
        }
    return std::sqrt(s / k);
}

// The pipeline's state (discontinuity 4, weight 1.5) with the neighbour
// lists built and the vertices classified.
HRESULT classifiedState(SmoothingState& state, const SmoothingMesh& view)
{
    initSmoothingState(state, nullptr, 4.0f, 1.5f);
    VM_RETURN_IF_FAILED(state.records.setSize(view.vertexCount));
    VM_RETURN_IF_FAILED(buildSmoothingNeighbours(state, view));
    return classifySmoothingVertices(state, view);
}

TEST(MeshSmoothing, NeighbourListsHoldTheFollowingCornerOfEachTriangle)
{
    TestMesh closed = octahedron();
    SmoothingState state;
    initSmoothingState(state, nullptr, 4.0f, 1.5f);
    SmoothingMesh view = closed.view();
    ASSERT_EQ(state.records.setSize(view.vertexCount), S_OK);
    ASSERT_EQ(buildSmoothingNeighbours(state, view), S_OK);
    for (std::uint32_t v = 0; v < 6; ++v) {
        const SmoothingVertex& r = state.records[v];
        ASSERT_EQ(r.count, 4u);
        std::set<std::uint32_t> seen;
        for (std::uint32_t e = 0; e < r.count; ++e)
            seen.insert(state.neighbours[r.first + e].vertex);
        EXPECT_EQ(seen.size(), 4u) << v; // every neighbour once on a closed fan
        EXPECT_FALSE(seen.count(v));
        EXPECT_FALSE(seen.count(v ^ 1)); // never the opposite vertex
    }
    // On an open fan one neighbour is missing: the corner vertex of a 1 x 1
    // sheet (two triangles) lists one neighbour but has two.
    TestMesh open = gridSheet(1, 1.0f, 0.0f, 1);
    SmoothingMesh openView = open.view();
    ASSERT_EQ(state.records.setSize(openView.vertexCount), S_OK);
    ASSERT_EQ(buildSmoothingNeighbours(state, openView), S_OK);
    EXPECT_EQ(state.records[0].count, 2u);  // a, in both triangles
    EXPECT_EQ(state.records[1].count, 1u);
    EXPECT_EQ(state.neighbours[state.records[1].first].vertex, 3u);
}

TEST(MeshSmoothing, ClassesAndRadiiFollowCamerasCodesAndSpikes)
{
    // A 4 x 4 sheet; vertex 6 is seen by camera 1 only, vertex 12 sticks out,
    // 18 is a grid site outside the clip box, 0 a grid site inside it, 24
    // has the far-field bit.
    TestMesh m = gridSheet(4, 0.1f, 0.0f, 1);
    m.clip = GeometryBox{v4(-0.05f, -0.05f, -1, 0), v4(0.35f, 0.45f, 1, 0)};
    m.withClip = true;
    m.cameras[m.vertices[6].cameraStart] = 1;
    m.positions[12].z = 0.5f;
    m.vertices[18].code = -5;
    m.positions[18].x = 0.4f; // beyond the clip box's maximum x
    m.vertices[0].code = -1;
    m.vertices[24].code = 0x40000001;
    SmoothingState state;
    SmoothingMesh view = m.view();
    ASSERT_EQ(classifiedState(state, view), S_OK);
    struct Expect {
        std::uint32_t vertex, flags;
        float radius;
    } rows[] = {
        {12, kSmoothRough, 0.95f},   {18, kSmoothFixed, 0.0f},  {0, kSmoothRough, 0.95f},
        {24, kSmoothRough, 0.95f},   {6, 0, 0.05f * 4.0f},      // its own camera sees no neighbour
        {1, 0, 0.2f},                                          // lists vertex 6
        {8, kSmoothConsistent, 0.05f},
    };
    for (const Expect& e : rows) {
        EXPECT_EQ(state.records[e.vertex].flags, e.flags) << e.vertex;
        EXPECT_FLOAT_EQ(state.records[e.vertex].radius, e.radius) << e.vertex;
    }
}

TEST(MeshSmoothing, RadiiSpreadAlongTheSurfaceMinusTheEdgeLengths)
{
    // A strip of vertices 0.1 apart; vertex 0 sits at a discontinuity
    // (camera 1, its neighbour camera 0), radius 0.05 x 4 = 0.2.
    TestMesh m = gridSheet(8, 0.1f, 0.0f, 1);
    m.cameras[m.vertices[0].cameraStart] = 1;
    for (Vector4f& p : m.positions)
        p.w = 0.1f; // sizes that make no corner a spike
    SmoothingState state;
    SmoothingMesh view = m.view();
    ASSERT_EQ(classifiedState(state, view), S_OK);
    ASSERT_EQ(state.records[0].flags, 0u);
    ASSERT_EQ(propagateSmoothingRadii(state, view), S_OK);
    // The factor of a vertex follows its radius: larger near vertex 0.
    const float near = state.records[1].radius, far = state.records[8].radius;
    EXPECT_GT(near, far);
    for (std::uint32_t v = 0; v < view.vertexCount; ++v)
        EXPECT_EQ(state.records[v].flags, kSmoothConsistent);

    // The radius itself, read back from the factor of a vertex with a single
    // listed neighbour, 1 / (1 + 2 d^2 / (W rho)^2).
    SmoothingState spread;
    ASSERT_EQ(classifiedState(spread, view), S_OK);
    // Vertex 8 (the last of the first row) lists only vertex 17.
    ASSERT_EQ(spread.records[8].count, 1u);
    ASSERT_EQ(propagateSmoothingRadii(spread, view), S_OK);
    const float lambda = spread.records[8].radius;
    const double d2 = 0.1 * 0.1 + 0.0;
    const double rho = std::sqrt(2.0 * d2 / (1.0 / lambda - 1.0)) / 1.5;
    // Path from vertex 0 to vertex 8 along the row: 0.8 long, so
    // max(0.2 - 0.8, 0.05) = 0.05; vertex 1 gets 0.2 - 0.1.
    EXPECT_NEAR(rho, 0.05, 1e-4);
}

TEST(MeshSmoothing, NoiseIsReducedAndFixedAnchoredAndUnusedVerticesHold)
{
    const std::uint32_t n = 16;
    TestMesh m = gridSheet(n, 0.1f, 0.01f, 5);
    // A fixed grid site outside the clip box, an anchored vertex, and a
    // vertex no triangle uses.
    m.clip = GeometryBox{v4(0.05f, 0.05f, -1, 0), v4(1.55f, 1.55f, 1, 0)};
    m.withClip = true;
    m.vertices[0].code = -3;
    const std::uint32_t anchoredVertex = 5 * (n + 1) + 5;
    m.anchors.push_back(SeamAnchor{0.5f, 0.5f, 0.0123f, anchoredVertex});
    m.add(v4(9, 9, 9, 0.7f), {0});
    const std::vector<Vector4f> start = m.positions;
    const double before = laplacianRms(m, n);
    SmoothingState state;
    initSmoothingState(state, nullptr, 4.0f, 1.5f);
    ASSERT_EQ(smoothPartMesh(state, m.view()), S_OK);
    EXPECT_LT(laplacianRms(m, n), 0.7 * before);
    EXPECT_EQ(std::memcmp(&m.positions[0], &start[0], sizeof(Vector4f)), 0);
    EXPECT_EQ(m.positions[anchoredVertex].x, 0.5f);
    EXPECT_EQ(m.positions[anchoredVertex].y, 0.5f);
    EXPECT_EQ(m.positions[anchoredVertex].z, 0.0123f);
    EXPECT_EQ(std::memcmp(&m.positions.back(), &start.back(), sizeof(Vector4f)), 0);
    for (const Vector4f& p : m.positions)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
}

TEST(MeshSmoothing, SpikesAreSmoothedHardEvenWhenTheSpreadFails)
{
    // A sink that refuses the fourth report (the end of the spread).
    class RefusingSink final : public ComObject<RefusingSink, IProgressReportCallback> {
    public:
        void BeginStage(std::uint32_t, float) override {}
        HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
        {
            EXPECT_EQ(total, 20u);
            reports.push_back(done);
            return done == 4 ? E_ABORT : S_OK;
        }
        HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
        HRESULT Log(TextOrStringId, ...) override { return S_OK; }
        bool IsCancelled() override { return false; }
        void EndStage(HRESULT, std::int32_t*) override {}
        HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
        HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
        std::vector<std::uint32_t> reports;
    };
    for (const bool refuse : {false, true}) {
        TestMesh m = gridSheet(6, 0.1f, 0.0f, 1);
        const std::uint32_t spike = 3 * 7 + 3;
        m.positions[spike].z = 1.0f;
        SmoothingState state;
        Holder<RefusingSink> sink(new RefusingSink());
        initSmoothingState(state, refuse ? sink.get() : nullptr, 4.0f, 1.5f);
        const HRESULT hr = smoothPartMesh(state, m.view());
        EXPECT_EQ(hr, refuse ? E_ABORT : S_OK);
        // Six half-weight steps (its neighbours are rough too and rise a
        // little), then, unless refused, the main smoothing at 0.95.
        EXPECT_LT(m.positions[spike].z, refuse ? 0.25f : 0.05f);
        EXPECT_GT(m.positions[spike].z, 0.0f);
        if (refuse) {
            EXPECT_EQ(sink->reports, (std::vector<std::uint32_t>{1, 2, 3, 4}));
        }
    }
}

TEST(MeshSmoothing, ZeroRadiiAndCoincidentNeighboursKeepEveryPositionFinite)
{
    // Samples of radius 0 give factors from 0 / 0 where a neighbour sits
    // on the vertex (a repaired or degenerate spot): such a neighbour counts
    // fully, any other not at all.
    TestMesh m = gridSheet(4, 0.1f, 0.0f, 1);
    for (SurfaceVertexRecord& r : m.vertices)
        r.radius = 0.0f;
    m.positions[7] = m.positions[8];
    SmoothingState state;
    initSmoothingState(state, nullptr, 4.0f, 1.5f);
    ASSERT_EQ(smoothPartMesh(state, m.view()), S_OK);
    for (const Vector4f& p : m.positions)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
}

TEST(MeshSmoothing, InputOutOfRangeIsRefusedBeforeAnythingMoves)
{
    struct Case {
        const char* name;
        void (*damage)(TestMesh&);
    } cases[] = {
        {"triangle corner", [](TestMesh& m) { m.triangles[3].v[1] = 999; }},
        {"camera list", [](TestMesh& m) { m.vertices[2].cameraCount = 50; }},
        {"anchor", [](TestMesh& m) { m.anchors.push_back(SeamAnchor{0, 0, 0, 999}); }},
    };
    for (const Case& c : cases) {
        TestMesh m = octahedron();
        c.damage(m);
        const std::vector<Vector4f> start = m.positions;
        SmoothingState state;
        initSmoothingState(state, nullptr, 4.0f, 1.5f);
        EXPECT_EQ(smoothPartMesh(state, m.view()), E_INVALIDARG) << c.name;
        EXPECT_EQ(std::memcmp(m.positions.data(), start.data(), start.size() * sizeof(Vector4f)), 0) << c.name;
    }
}

} // namespace
} // namespace vm
