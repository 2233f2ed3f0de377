#include "applications/mesh/holes/hole_filler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vm {
namespace {

// A grid of (n + 1) x (n + 1) vertices, two triangles a square, with the
// squares in `holes` (y * n + x) left out. Vertices listed in `shared` go
// to the shared range, the others are owned.
struct GridMesh {
    std::vector<Float4> positions;
    std::vector<VertexKey> keys;
    std::vector<std::uint32_t> triangles;
    std::uint32_t owned = 0;
    MeshDescription d;

    GridMesh(std::uint32_t n, const std::set<std::uint32_t>& holes, const std::set<std::uint32_t>& shared = {})
    {
        std::vector<std::uint32_t> index((n + 1) * (n + 1));
        std::vector<std::uint32_t> order;
        for (std::uint32_t v = 0; v < index.size(); ++v)
            if (!shared.count(v))
                order.push_back(v);
        owned = static_cast<std::uint32_t>(order.size());
        for (std::uint32_t v : shared)
            order.push_back(v);
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            index[order[i]] = i;
            // Slightly uneven spacing so that ear keys do not tie.
            const float x = float(order[i] % (n + 1)), y = float(order[i] / (n + 1));
            positions.push_back(Float4{x + 0.01f * y * y, y + 0.013f * x, 0, 1});
            keys.push_back(VertexKey{1, order[i], 0});
        }
        for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < n; ++x) {
                if (holes.count(y * n + x))
                    continue;
                const std::uint32_t a = index[y * (n + 1) + x], b = index[y * (n + 1) + x + 1],
                                    c = index[(y + 1) * (n + 1) + x + 1], e = index[(y + 1) * (n + 1) + x];
                triangles.insert(triangles.end(), {a, b, c, a, c, e});
            }
        d.positions = positions.data();
        d.keys = keys.data();
        d.vertexTotal = static_cast<std::uint32_t>(positions.size());
        d.owned = {0, owned};
        d.shared = {owned, d.vertexTotal - owned};
        d.triangles = triangles.data();
        d.triangleTotal = static_cast<std::uint32_t>(triangles.size() / 3);
        d.ownTriangles = {0, d.triangleTotal};
    }
};

struct FillResult {
    HRESULT hr;
    std::vector<MeshTriangle> added;
    std::uint32_t openAfter;
};

FillResult fill(const MeshDescription& d, std::int32_t maximum, CornerTwinTable& twins)
{
    FillResult r{E_FAIL, {}, 0};
    EXPECT_EQ(S_OK, twins.build(d));
    HoleFiller filler;
    r.hr = filler.init(maximum, d, &twins);
    if (SUCCEEDED(r.hr))
        r.hr = filler.fillHoles();
    r.added = filler.newTriangles();
    for (std::uint32_t h = 0; h < 3 * twins.triangleCount(); ++h)
        r.openAfter += twins.twin(h) < 0 ? 1 : 0;
    return r;
}

// The twins as a map filled corner by corner pairs them: the first corner
// of an edge with the second, every later corner with the first.
void expectMapTwins(const MeshDescription& d, const CornerTwinTable& twins, const char* what)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> first;
    std::vector<std::int32_t> twin(3 * d.ownTriangles.count, -1);
    std::vector<std::uint8_t> representative(twin.size(), 1);
    for (std::uint32_t h = 0; h < twin.size(); ++h) {
        const std::uint32_t a = d.triangles[h], b = d.triangles[3 * (h / 3) + (h % 3 + 1) % 3];
        const auto [it, inserted] = first.try_emplace({std::min(a, b), std::max(a, b)}, h);
        if (inserted)
            continue;
        representative[h] = 0;
        twin[h] = static_cast<std::int32_t>(it->second);
        if (twin[it->second] < 0)
            twin[it->second] = static_cast<std::int32_t>(h);
    }
    ASSERT_EQ(d.ownTriangles.count, twins.triangleCount()) << what;
    for (std::uint32_t h = 0; h < twin.size(); ++h) {
        ASSERT_EQ(twin[h], twins.twin(h)) << what << " corner " << h;
        ASSERT_EQ(representative[h], twins.representative(h)) << what << " corner " << h;
    }
}

TEST(HoleFillerTest, TwinTablePairsCornersAsAMapFilledInCornerOrder)
{
    // Holes inside and at the border; a grid over more than one page of
    // corners; the same grid with a third triangle on two of its edges
    // (non-manifold edges) and a degenerate triangle.
    GridMesh holes(6, {7, 8, 14, 0, 5});
    GridMesh large(150, {40, 41, 42, 1000});
    GridMesh bent(4, {5});
    bent.triangles.insert(bent.triangles.end(), {0, 1, 7, 6, 7, 3, 2, 2, 9});
    bent.d.triangles = bent.triangles.data();
    bent.d.triangleTotal = bent.d.ownTriangles.count = static_cast<std::uint32_t>(bent.triangles.size() / 3);
    const std::pair<const char*, const GridMesh*> meshes[] = {{"holes", &holes}, {"large", &large}, {"bent", &bent}};
    for (const auto& [what, mesh] : meshes) {
        CornerTwinTable twins;
        ASSERT_EQ(S_OK, twins.build(mesh->d)) << what;
        expectMapTwins(mesh->d, twins, what);
        if (mesh == &large) {
            EXPECT_GT(twins.pageCount(), 1u);
        }
    }
}

TEST(HoleFillerTest, MaximumDecidesWhichLoopsCloseAndBelowFourClosesNothing)
{
    // One square hole (4 edges) inside a 6 x 6 grid whose outer border has
    // 24 edges.
    const GridMesh grid(6, {2 * 6 + 3});
    struct Case {
        std::int32_t maximum;
        std::size_t triangles;
        std::uint32_t openAfter;
    };
    const Case cases[] = {
        {-5, 0, 28}, {-1, 0, 28}, {0, 0, 28}, {3, 0, 28}, // a negative maximum never wraps to "all"
        {4, 0, 28}, // as many edges as the maximum: open
        {5, 2, 24}, // one edge more: the hole closes
        {24, 2, 24}, // the border has 24 edges
        {25, 24, 0}, // border too: 22 + 2 triangles
    };
    for (const Case& c : cases) {
        CornerTwinTable twins;
        const FillResult r = fill(grid.d, c.maximum, twins);
        EXPECT_EQ(S_OK, r.hr) << c.maximum;
        EXPECT_EQ(c.triangles, r.added.size()) << "maximum " << c.maximum;
        EXPECT_EQ(c.openAfter, r.openAfter) << "maximum " << c.maximum;
    }
}

TEST(HoleFillerTest, ThreeEdgeHoleGetsOneTriangleWithThreeTwins)
{
    // A triangle hole: half of a square left out.
    GridMesh grid(4, {});
    const std::uint32_t removed = 2 * (1 * 4 + 1);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t t = 0; t < grid.d.triangleTotal; ++t)
        if (t != removed)
            kept.insert(kept.end(), grid.triangles.begin() + 3 * t, grid.triangles.begin() + 3 * t + 3);
    grid.triangles = kept;
    grid.d.triangles = grid.triangles.data();
    grid.d.triangleTotal = grid.d.ownTriangles.count = static_cast<std::uint32_t>(kept.size() / 3);
    CornerTwinTable twins;
    const FillResult r = fill(grid.d, 10, twins);
    ASSERT_EQ(S_OK, r.hr);
    ASSERT_EQ(1u, r.added.size());
    const std::uint32_t g = 3 * grid.d.triangleTotal;
    for (std::uint32_t k = 0; k < 3; ++k)
        EXPECT_GE(twins.twin(g + k), 0);
    // The new triangle runs against its neighbours: each directed edge once.
    std::set<std::pair<std::uint32_t, std::uint32_t>> directed;
    auto add = [&](const std::uint32_t* t) {
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(directed.insert({t[k], t[(k + 1) % 3]}).second);
    };
    for (std::uint32_t t = 0; t < grid.d.triangleTotal; ++t)
        add(&grid.triangles[3 * t]);
    add(r.added[0].v);
}

TEST(HoleFillerTest, TouchingHolesAndSharedVerticesStayOpen)
{
    struct Case {
        const char* name;
        std::set<std::uint32_t> holes;
        std::set<std::uint32_t> shared;
        std::size_t triangles;
    };
    // Grid 6: vertex (x, y) is y * 7 + x. Squares (1, 1) and (2, 2) touch
    // at vertex (2, 2); square (4, 1) is apart.
    const Case cases[] = {
        {"touching pair", {1 * 6 + 1, 2 * 6 + 2}, {}, 0},
        {"touching pair and a separate hole", {1 * 6 + 1, 2 * 6 + 2, 1 * 6 + 4}, {}, 2},
        {"a fixed vertex on the hole", {1 * 6 + 4}, {1 * 7 + 4}, 0},
        {"a fixed vertex elsewhere", {1 * 6 + 4}, {5 * 7 + 1}, 2},
    };
    for (const Case& c : cases) {
        const GridMesh grid(6, c.holes, c.shared);
        CornerTwinTable twins;
        const FillResult r = fill(grid.d, 12, twins);
        EXPECT_EQ(S_OK, r.hr) << c.name;
        EXPECT_EQ(c.triangles, r.added.size()) << c.name;
    }
}

TEST(HoleFillerTest, LongHoleIsClosedWithoutRepeatingAnEdgeAndKeysAreReported)
{
    // A 2 x 3 block of squares out: a 10-edge hole.
    const GridMesh grid(7, {2 * 7 + 2, 2 * 7 + 3, 2 * 7 + 4, 3 * 7 + 2, 3 * 7 + 3, 3 * 7 + 4});
    CornerTwinTable twins;
    EXPECT_EQ(S_OK, twins.build(grid.d));
    HoleFiller filler;
    ASSERT_EQ(S_OK, filler.init(11, grid.d, &twins));
    ASSERT_EQ(S_OK, filler.fillHoles());
    ASSERT_EQ(8u, filler.newTriangles().size());
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> undirected;
    auto add = [&](const std::uint32_t* t) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            ++undirected[{std::min(a, b), std::max(a, b)}];
        }
    };
    for (std::uint32_t t = 0; t < grid.d.triangleTotal; ++t)
        add(&grid.triangles[3 * t]);
    for (const MeshTriangle& t : filler.newTriangles())
        add(t.v);
    for (const auto& [edge, count] : undirected)
        EXPECT_LE(count, 2) << edge.first << "-" << edge.second;
    EXPECT_EQ(10u, filler.filledVertexKeys().size());
}

TEST(HoleFillerTest, BrokenTwinsEndTheWalkWithAnError)
{
    const GridMesh grid(3, {4});
    CornerTwinTable twins;
    ASSERT_EQ(S_OK, twins.build(grid.d));
    HoleFiller filler;
    ASSERT_EQ(S_OK, filler.init(12, grid.d, &twins));
    // A corner whose rotation comes back to itself without an open edge.
    std::uint32_t h = 0;
    twins.setTwin(1, 0);
    twins.setTwin(0, 0);
    EXPECT_EQ(kFanWalkUnbounded, filler.nextOpenCorner(2, &h));
    HoleFiller none;
    EXPECT_EQ(E_INVALIDARG, none.init(12, grid.d, nullptr));
}

} // namespace
} // namespace vm
