#include "applications/mesh/smoothing/mesh_smoothing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

struct Mesh {
    std::vector<Vector4f> positions;
    std::vector<MeshTriangle> triangles;
};

// An n x n vertex grid on the unit spacing with z from `height`, two
// triangles a cell, counter-clockwise seen from +z.
template <class Height>
Mesh grid(std::uint32_t n, Height height)
{
    Mesh m;
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i)
            m.positions.push_back({static_cast<float>(i), static_cast<float>(j), height(i, j), 1});
    for (std::uint32_t j = 0; j + 1 < n; ++j)
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            const std::uint32_t a = n * j + i;
            m.triangles.push_back({{a, a + 1, a + n + 1}});
            m.triangles.push_back({{a, a + n + 1, a + n}});
        }
    return m;
}

// Deterministic bumps of up to +-0.2, enough to make every vertex a
// non-feature vertex.
Mesh noisyGrid(std::uint32_t n)
{
    return grid(n, [](std::uint32_t i, std::uint32_t j) {
        const std::uint32_t h = (i * 73856093u) ^ (j * 19349663u) ^ 0x5bd1e995u;
        return 0.4f * (static_cast<float>(h % 1000) / 999.0f - 0.5f);
    });
}

bool same(const Vector4f& a, const Vector4f& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

HRESULT smooth(Mesh& m, std::uint32_t owned, const SmoothingParameters& p,
               ParallelTeam team = ParallelTeam::ofThisThread())
{
    return smoothVertices(static_cast<std::uint32_t>(m.positions.size()), owned, m.positions.data(),
                          static_cast<std::uint32_t>(m.triangles.size()), m.triangles.data(), p, team);
}

bool onGridBorder(std::uint32_t v, std::uint32_t n)
{
    const std::uint32_t i = v % n, j = v / n;
    return i == 0 || j == 0 || i == n - 1 || j == n - 1;
}

TEST(MeshSmoothing, FilterAndSharedRangeDecideWhichVerticesMove)
{
    constexpr std::uint32_t n = 7;
    struct Case {
        std::uint32_t order;
        std::uint32_t filter;
        std::uint32_t owned;
        bool borderMoves;
        bool innerMoves;
    };
    const Case cases[] = {
        {kSmoothFirstOrder, kSmoothAllVertices, n * n, true, true},
        {kSmoothSecondOrder, kSmoothAllVertices, n * n, true, true},
        {kSmoothFirstOrder, kSmoothInnerVertices, n * n, false, true},
        {kSmoothSecondOrder, kSmoothBorderVertices, n * n, true, false},
        // The last three rows are shared: they never move.
        {kSmoothFirstOrder, kSmoothAllVertices, n * (n - 3), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " filter " << c.filter << " owned " << c.owned);
        const Mesh before = noisyGrid(n);
        Mesh m = before;
        SmoothingParameters p;
        p.order = c.order;
        p.filter = c.filter;
        p.weight = 0.5f;
        p.iterations = 2;
        ASSERT_EQ(smooth(m, c.owned, p), S_OK);
        std::uint32_t movedBorder = 0, movedInner = 0;
        for (std::uint32_t v = 0; v < n * n; ++v) {
            const bool moved = !same(m.positions[v], before.positions[v]);
            if (v >= c.owned) {
                EXPECT_FALSE(moved) << "shared vertex " << v;
                continue;
            }
            if (!moved)
                continue;
            if (onGridBorder(v, n))
                ++movedBorder;
            else
                ++movedInner;
        }
        EXPECT_EQ(movedBorder > 0, c.borderMoves);
        EXPECT_EQ(movedInner > 0, c.innerMoves);
    }
}

TEST(MeshSmoothing, BothOrdersFlattenABump)
{
    for (const std::uint32_t order : {kSmoothFirstOrder, kSmoothSecondOrder}) {
        SCOPED_TRACE(order);
        Mesh m = grid(9, [](std::uint32_t i, std::uint32_t j) { return i == 4 && j == 4 ? 1.0f : 0.0f; });
        SmoothingParameters p;
        p.order = order;
        p.weight = 0.5f;
        p.iterations = 3;
        ASSERT_EQ(smooth(m, 81, p), S_OK);
        EXPECT_LT(m.positions[4 * 9 + 4].z, 0.9f);
        EXPECT_GT(m.positions[4 * 9 + 4].z, -0.1f);
    }
}

TEST(MeshSmoothing, APassReadsTheUmbrellasOfTheUnmovedMesh)
{
    // One first-order pass of weight 1: the bump drops onto its neighbours'
    // mean and each neighbour rises by a sixth of the bump's old height,
    // whichever of the two moves first. (A bump of 1 would fold its fan by
    // about 90 degrees and stay as a crease.)
    Mesh m = grid(9, [](std::uint32_t i, std::uint32_t j) { return i == 4 && j == 4 ? 0.5f : 0.0f; });
    SmoothingParameters p;
    p.order = kSmoothFirstOrder;
    p.weight = 1.0f;
    ASSERT_EQ(smooth(m, 81, p), S_OK);
    EXPECT_FLOAT_EQ(m.positions[40].z, 0.0f);
    for (const std::uint32_t neighbour : {39u, 41u, 31u, 49u, 30u, 50u})
        EXPECT_FLOAT_EQ(m.positions[neighbour].z, 0.5f / 6.0f) << neighbour;
}

// A mesh of several thousand vertices is cut into chunks over the team:
// every team gives the positions of one thread bit for bit, shared rows
// included.
TEST(MeshSmoothing, EveryTeamGivesThePositionsOfOneThread)
{
    constexpr std::uint32_t n = 80;
    const std::uint32_t owned = n * (n - 2);
    for (const std::uint32_t order : {kSmoothFirstOrder, kSmoothSecondOrder}) {
        SCOPED_TRACE(order);
        SmoothingParameters p;
        p.order = order;
        p.weight = 0.5f;
        p.iterations = 3;
        Mesh alone = noisyGrid(n);
        ASSERT_EQ(smooth(alone, owned, p, ParallelTeam::one()), S_OK);
        for (const int threads : {2, 3, 4}) {
            Mesh m = noisyGrid(n);
            ASSERT_EQ(smooth(m, owned, p, ParallelTeam(threads)), S_OK);
            for (std::uint32_t v = 0; v < n * n; ++v)
                ASSERT_TRUE(same(m.positions[v], alone.positions[v])) << threads << " threads, vertex " << v;
        }
    }
}

TEST(MeshSmoothing, FlatRegionsAndRightAngledCreasesStayPut)
{
    // A flat grid, and the same grid folded by 90 degrees along x = 3.
    const Mesh flat = grid(7, [](std::uint32_t, std::uint32_t) { return 0.0f; });
    Mesh folded = flat;
    for (Vector4f& v : folded.positions)
        if (v.x > 3) {
            v.z = v.x - 3;
            v.x = 3;
        }
    for (const Mesh& before : {flat, folded}) {
        for (const std::uint32_t order : {kSmoothFirstOrder, kSmoothSecondOrder}) {
            Mesh m = before;
            SmoothingParameters p;
            p.order = order;
            p.iterations = 5;
            ASSERT_EQ(smooth(m, 49, p), S_OK);
            // Corners (6, 0) and (0, 6) lie in one triangle only: with no
            // second normal to compare they are no feature vertices.
            for (std::size_t v = 0; v < m.positions.size(); ++v) {
                if (v != 6 && v != 42) {
                    EXPECT_TRUE(same(m.positions[v], before.positions[v])) << "vertex " << v;
                }
            }
        }
    }
}

TEST(MeshSmoothing, NothingMovesForTinyMeshesNoPassesOrBadParameters)
{
    struct Case {
        std::uint32_t gridSize;
        std::uint32_t order;
        std::uint32_t filter;
        std::uint32_t iterations;
        HRESULT expected;
    };
    const Case cases[] = {
        {2, kSmoothFirstOrder, kSmoothAllVertices, 3, S_OK}, // four vertices
        {6, kSmoothFirstOrder, kSmoothAllVertices, 0, S_OK}, {6, 2, kSmoothAllVertices, 3, E_UNEXPECTED},
        {6, kSmoothFirstOrder, 3, 3, E_UNEXPECTED},          {6, 7, 9, 0, S_OK}, // no pass asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "grid " << c.gridSize << " order " << c.order << " filter " << c.filter);
        const Mesh before = noisyGrid(c.gridSize);
        Mesh m = before;
        SmoothingParameters p;
        p.order = c.order;
        p.filter = c.filter;
        p.iterations = c.iterations;
        EXPECT_EQ(smooth(m, c.gridSize * c.gridSize, p), c.expected);
        for (std::size_t v = 0; v < m.positions.size(); ++v)
            EXPECT_TRUE(same(m.positions[v], before.positions[v]));
    }
}

TEST(MeshSmoothing, NegativeStoredPassCountsCountAsNone)
{
    EXPECT_EQ(smoothingIterationsFromSetting(-1), 0u);
    EXPECT_EQ(smoothingIterationsFromSetting(-2147483648ll), 0u);
    EXPECT_EQ(smoothingIterationsFromSetting(0), 0u);
    EXPECT_EQ(smoothingIterationsFromSetting(12), 12u);
}

TEST(MeshSmoothing, CornerOutsideTheVerticesIsRejected)
{
    Mesh m = noisyGrid(4);
    m.triangles.push_back({{0, 1, 99}});
    EXPECT_EQ(smooth(m, 16, SmoothingParameters{}), E_INVALIDARG);
}

} // namespace
} // namespace vm
