/*
 * Runs the edge-collapse engine on small generated meshes whose shape is known exactly: spheres,
 * flat grids, a folded pair and a double cone. A mesh builder makes the input, EngineRun sets up
 * the shared counts and calls the engine once, and the tests then read its output, its return code
 * and the counts it changed. Closed results are judged by their edge pairing and Euler
 * characteristic, flat ones by their border and area, and source indices tie output vertices and
 * triangles back to the input.
 */
#include "applications/mesh/simplify/simplify_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace vm {
namespace {

// Builds a unit sphere from an icosahedron by splitting each triangle into four per level, which
// gives 20 x 4^levels triangles and 10 x 4^levels + 2 vertices: 320 and 162 for level 2, 1280 and
// 642 for level 3. The mesh is closed and all its vertices are movable.
SimplifyInput icosphere(int levels)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    SimplifyInput m;
    for (const auto& p : {std::array<float, 3>{-1, t, 0},
                          {1, t, 0},
                          {-1, -t, 0},
                          {1, -t, 0},
                          {0, -1, t},
                          {0, 1, t},
                          {0, -1, -t},
                          {0, 1, -t},
                          {t, 0, -1},
                          {t, 0, 1},
                          {-t, 0, -1},
                          {-t, 0, 1}}) {
        const float n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        m.positions.push_back({p[0] / n, p[1] / n, p[2] / n, 1.0f});
    }
    m.triangles = {{{0, 11, 5}},  {{0, 5, 1}},  {{0, 1, 7}},  {{0, 7, 10}}, {{0, 10, 11}}, {{1, 5, 9}}, {{5, 11, 4}},
                   {{11, 10, 2}}, {{10, 7, 6}}, {{7, 1, 8}},  {{3, 9, 4}},  {{3, 4, 2}},   {{3, 2, 6}}, {{3, 6, 8}},
                   {{3, 8, 9}},   {{4, 9, 5}},  {{2, 4, 11}}, {{6, 2, 10}}, {{8, 6, 7}},   {{9, 8, 1}}};
    for (int l = 0; l < levels; ++l) {
        // One midpoint per undirected edge, so that the two triangles beside an edge share the new
        // vertex. With a vertex for each side the sphere would fall apart along its edges and the
        // closedness check would fail.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mids;
        auto mid = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            auto it = mids.find(key);
            if (it != mids.end())
                return it->second;
            const Float4 &p = m.positions[a], &q = m.positions[b];
            // The sums are taken before the push_back below, which may reallocate the positions
            // and leave p and q dangling.
            float x = p.x + q.x, y = p.y + q.y, z = p.z + q.z;
            const float n = std::sqrt(x * x + y * y + z * z);
            m.positions.push_back({x / n, y / n, z / n, 1.0f});
            return mids[key] = static_cast<std::uint32_t>(m.positions.size() - 1);
        };
        std::vector<MeshTriangle> next;
        for (const MeshTriangle& tr : m.triangles) {
            const std::uint32_t a = mid(tr.v[0], tr.v[1]), b = mid(tr.v[1], tr.v[2]), c = mid(tr.v[2], tr.v[0]);
            // The three corner triangles and the middle one keep the parent's winding, so
            // neighbouring triangles still run along their shared edge in opposite directions.
            next.push_back({{tr.v[0], a, c}});
            next.push_back({{tr.v[1], b, a}});
            next.push_back({{tr.v[2], c, b}});
            next.push_back({{a, b, c}});
        }
        m.triangles = std::move(next);
    }
    m.movable = static_cast<std::uint32_t>(m.positions.size());
    return m;
}

// A regular n x n grid of squares in the plane z = 0, two triangles each.
SimplifyInput grid(std::uint32_t n)
{
    SimplifyInput m;
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x)
            m.positions.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f});
    auto at = [n](std::uint32_t x, std::uint32_t y) { return y * (n + 1) + x; };
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            // Both triangles run counter-clockwise seen from positive z, so their signed areas are
            // positive. A grid of 8 has 81 vertices and 128 triangles.
            m.triangles.push_back({{at(x, y), at(x + 1, y), at(x + 1, y + 1)}});
            m.triangles.push_back({{at(x, y), at(x + 1, y + 1), at(x, y + 1)}});
        }
    m.movable = static_cast<std::uint32_t>(m.positions.size());
    return m;
}

// One engine call together with the state it works on. target.counts points at the counts member
// of the same object, so the engine's count changes can be read from the run afterwards, and a
// copy of target must not outlive the run.
struct EngineRun {
    SimplificationCounts counts;
    SimplificationTarget target;
    SimplifyOutput out;
    HRESULT hr = E_FAIL;

    EngineRun(const SimplifyInput& mesh, std::uint64_t goal, double limit = 0.0, bool ownRegion = false,
              SimplificationTarget regions = {})
    {
        // Has to come before target.counts is set, because the assignment replaces the whole
        // target, including that pointer. The regions arrive by value, so the caller's tables stay
        // as they were and can be compared with the output.
        target = std::move(regions);
        counts.target = goal;
        counts.initial = mesh.triangles.size();
        counts.current = mesh.triangles.size();
        target.counts = &counts;
        target.lastCurrent = mesh.triangles.size();
        hr = ownRegion ? simplifyOwnRegion(mesh, 0, limit, target, out) : simplifyMesh(mesh, 0, limit, target, out);
    }
};

// Every undirected edge in exactly two triangles, once each way; returns
// V - E + F.
int closedEulerCharacteristic(const SimplifyOutput& out)
{
    // Counts each edge by direction. In a closed, consistently wound surface each direction occurs
    // once and its reverse exists too, so half the map's size is the number of edges. Vertices
    // count only if a triangle uses them; a sphere-like surface gives 2.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    std::set<std::uint32_t> used;
    for (const MeshTriangle& t : out.triangles)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NE(t.v[k], t.v[(k + 1) % 3]);
            ++directed[{t.v[k], t.v[(k + 1) % 3]}];
            used.insert(t.v[k]);
        }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
    }
    return static_cast<int>(used.size()) - static_cast<int>(directed.size() / 2) +
           static_cast<int>(out.triangles.size());
}

TEST(SimplifyEngine, ReducesASphereToItsTargetKeepingItClosedAndOnTheSurface)
{
    const SimplifyInput sphere = icosphere(3); // 1280 triangles
    EngineRun run(sphere, 320);
    ASSERT_EQ(run.hr, S_OK);
    // Collapsing an inner edge takes away two triangles at once, so the bound leaves room for one
    // such step; the lower bound catches a run that goes well past its target.
    EXPECT_LE(run.out.triangles.size(), 322u);
    EXPECT_GE(run.out.triangles.size(), 300u);
    // The shared count has to follow the collapses exactly, since other jobs working on the same
    // counts would stop by it.
    EXPECT_EQ(run.counts.current.load(), run.out.triangles.size());
    EXPECT_EQ(closedEulerCharacteristic(run.out), 2);
    for (const Float4& p : run.out.positions)
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 0.03);
    EXPECT_EQ(run.out.movable, run.out.positions.size());
    ASSERT_EQ(run.out.source.size(), run.out.positions.size());
}

TEST(SimplifyEngine, LeavesTheMeshWhenTheTargetOrTheEdgeLimitAllowsNothing)
{
    const SimplifyInput sphere = icosphere(2);
    struct Case {
        std::uint64_t goal;
        double limit;
    };
    // A target at the count, and an edge limit below every edge (~0.3 long).
    for (const Case c : {Case{320, 0.0}, Case{1000, 0.0}, Case{10, 0.01}}) {
        EngineRun run(sphere, c.goal, c.limit);
        ASSERT_EQ(run.hr, S_OK);
        ASSERT_EQ(run.out.triangles.size(), sphere.triangles.size()) << c.goal << " " << c.limit;
        // Corners are compared through the source indices, so the test does not require unchanged
        // vertex numbers, but it does require the triangles in their input order.
        for (std::size_t i = 0; i < sphere.triangles.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(run.out.source[run.out.triangles[i].v[k]], sphere.triangles[i].v[k]);
    }
    // An edge limit above every edge lets the reduction run.
    EngineRun open(sphere, 100, 1.0);
    EXPECT_LE(open.out.triangles.size(), 102u);
}

TEST(SimplifyEngine, BorderVerticesNeverMoveAndFlatSheetsStayFlat)
{
    // The grid's outer ring is moved behind the movable range, as the shared
    // vertices of a part are.
    SimplifyInput sheet = grid(8);
    const std::uint32_t n = 8;
    std::vector<std::uint32_t> order, rank(sheet.positions.size());
    // The first pass collects the 49 inner vertices and the second the 32 ring vertices, each in
    // grid order. Grid vertex 10, at (1, 1), becomes number 0, and grid vertex 0 becomes number
    // 49.
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t i = 0; i < sheet.positions.size(); ++i) {
            const std::uint32_t x = i % (n + 1), y = i / (n + 1);
            const bool ring = x == 0 || y == 0 || x == n || y == n;
            if (ring == (pass == 1))
                order.push_back(i);
        }
    SimplifyInput moved;
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        // The inverse of order: it takes an old vertex number to its new one, as the triangles
        // below need.
        rank[order[i]] = i;
        moved.positions.push_back(sheet.positions[order[i]]);
    }
    for (const MeshTriangle& t : sheet.triangles)
        moved.triangles.push_back({{rank[t.v[0]], rank[t.v[1]], rank[t.v[2]]}});
    // Vertices from this number on are fixed; for n = 8 it is 49, the first ring vertex.
    moved.movable = (n - 1) * (n - 1);

    // A goal of 0 cannot be met with the ring fixed, so the run ends when no permitted collapse is
    // left.
    EngineRun run(moved, 0);
    ASSERT_EQ(run.hr, S_OK);
    // Collapses need movable opposite corners too, so only the inner
    // squares reduce.
    EXPECT_LE(run.out.triangles.size(), moved.triangles.size() / 2);
    // Every ring vertex is still there, in order, at its exact place.
    ASSERT_EQ(run.out.positions.size() - run.out.movable, 4 * n);
    for (std::uint32_t i = run.out.movable; i < run.out.positions.size(); ++i) {
        const std::uint32_t src = run.out.source[i];
        EXPECT_EQ(src, moved.movable + (i - run.out.movable));
        EXPECT_EQ(run.out.positions[i].x, moved.positions[src].x);
        EXPECT_EQ(run.out.positions[i].y, moved.positions[src].y);
    }
    double area = 0.0;
    for (const MeshTriangle& t : run.out.triangles) {
        const Float4 &a = run.out.positions[t.v[0]], &b = run.out.positions[t.v[1]], &c = run.out.positions[t.v[2]];
        EXPECT_EQ(a.z, 0.0f);
        area += 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    }
    EXPECT_NEAR(area, 64.0, 1e-3); // no fold: the signed area is the square's
}

TEST(SimplifyEngine, AFoldedPairIsNeverCollapsed)
{
    SimplifyInput pair;
    pair.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    // The same three corners wound both ways: a closed surface of two faces, three edges and three
    // vertices. Collapsing any edge would leave both triangles without area.
    pair.triangles = {{{0, 1, 2}}, {{1, 0, 2}}};
    pair.movable = 3;
    EngineRun run(pair, 0);
    ASSERT_EQ(run.hr, S_OK);
    EXPECT_EQ(run.out.triangles.size(), 2u);
}

TEST(SimplifyEngine, OwnRegionKeepsEachRegionsQuota)
{
    // Left half region 0 (own), right half region 1 with a quota equal to
    // its count: only the own region is reduced.
    const SimplifyInput sheet = grid(8);
    SimplificationTarget regions;
    regions.ownRegion = 0;
    std::uint32_t right = 0;
    for (const MeshTriangle& t : sheet.triangles) {
        // Compares the centroid's x with 4 without dividing. Corner sums reach at most 11 left of
        // the middle line and start at 13 right of it, so no triangle is in doubt and each side
        // gets 64.
        const bool isRight = sheet.positions[t.v[0]].x + sheet.positions[t.v[1]].x + sheet.positions[t.v[2]].x > 12.0f;
        regions.triangleRegions.push_back(isRight ? 1 : 0);
        right += isRight;
    }
    const std::uint32_t left = static_cast<std::uint32_t>(sheet.triangles.size()) - right;
    regions.regionCounts = {left, right};
    // The overall goal of 0 would let the run continue, so it is the quotas that have to stop it:
    // 32 for the left side, and all 64 for the right.
    regions.regionTargets = {left / 2, right};
    EngineRun run(sheet, 0, 0.0, true, regions);
    ASSERT_EQ(run.hr, S_OK);
    std::uint32_t rightLeft = 0;
    // Output triangles carry their input number, which finds the region each came from even after
    // others were removed.
    for (std::uint32_t src : run.out.triangleSource)
        rightLeft += regions.triangleRegions[src] == 1;
    EXPECT_EQ(rightLeft, right);
    EXPECT_LE(run.target.regionCounts[0], left / 2 + 1);
    EXPECT_LT(run.out.triangles.size(), sheet.triangles.size());
}

TEST(SimplifyEngine, RefusesBadArguments)
{
    // Four vertices and two triangles, so corner 99 and a movable count of 5 below both lie
    // outside the mesh.
    SimplifyInput bad = grid(1);
    SimplifyOutput out;
    SimplificationTarget none;
    // This target was given no counts to work against, unlike those EngineRun prepares.
    EXPECT_EQ(simplifyMesh(bad, 0, 0.0, none, out), E_INVALIDARG);
    bad.triangles[0].v[2] = 99;
    EngineRun corner(bad, 0);
    EXPECT_EQ(corner.hr, E_INVALIDARG);
    SimplifyInput over = grid(1);
    over.movable = 5;
    EXPECT_EQ(EngineRun(over, 0).hr, E_INVALIDARG);
    // Region tables that do not fit the mesh.
    EXPECT_EQ(EngineRun(grid(1), 0, 0.0, true).hr, E_INVALIDARG);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(SimplifyEngine, AMovedVertexTakesTheColourAtItsNewPlace)
{
    // Colours linear in the position: interpolated along each collapsed
    // edge they stay near the function; a vertex that kept its own colour
    // where it moved would be off by the gradient times the move.
    SimplifyInput sphere = icosphere(3);
    auto colourAt = [](const Float4& p) { return Float4{100 + 50 * p.x, 120 + 30 * p.y, 90 - 40 * p.z, 255}; };
    for (const Float4& p : sphere.positions)
        sphere.colours.push_back(colourAt(p));
    EngineRun run(sphere, 320);
    ASSERT_EQ(run.hr, S_OK);
    ASSERT_EQ(run.out.colours.size(), run.out.positions.size());
    // The largest error, and that of the surviving vertex's own colour.
    double worst = 0.0, kept = 0.0;
    // The largest difference over the three colour channels; the fourth is compared exactly in the
    // loop.
    auto off = [](const Float4& a, const Float4& b) {
        return std::max({std::abs(double(a.x) - b.x), std::abs(double(a.y) - b.y), std::abs(double(a.z) - b.z)});
    };
    for (std::size_t v = 0; v < run.out.positions.size(); ++v) {
        const Float4 want = colourAt(run.out.positions[v]);
        worst = std::max(worst, off(run.out.colours[v], want));
        // The error that would remain if the surviving vertex had simply kept its input colour.
        // Requiring it to be over three times the real error proves that vertices moved far enough
        // for the test to mean something.
        kept = std::max(kept, off(sphere.colours[run.out.source[v]], want));
        EXPECT_EQ(run.out.colours[v].w, 255.0f);
    }
    EXPECT_LT(worst, 1.5);
    EXPECT_LT(3 * worst, kept);

    // Without colours the output carries none; a colour count that is not
    // the vertex count is refused.
    EngineRun plain(icosphere(2), 100);
    EXPECT_TRUE(plain.out.colours.empty());
    SimplifyInput wrong = icosphere(2);
    // Three colours for 162 vertices.
    wrong.colours.resize(3);
    EngineRun refused(wrong, 100);
    EXPECT_EQ(refused.hr, E_INVALIDARG);
}

TEST(SimplifyEngine, AVertexOfHighValenceReducesLikeAnyOther)
{
    // A closed double cone: two apexes with 3000 triangles each around them.
    SimplifyInput cone;
    const std::uint32_t n = 3000;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / n;
        cone.positions.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f, 1.0f});
    }
    cone.positions.push_back({0, 0, 1, 1});
    cone.positions.push_back({0, 0, -1, 1});
    for (std::uint32_t i = 0; i < n; ++i) {
        // The upper and lower triangles run along their common ring edge in opposite directions,
        // and the modulo joins the last ring vertex to the first. Both are needed for the
        // closedness check at the end; the cone has 3002 vertices and 6000 triangles.
        cone.triangles.push_back({{i, (i + 1) % n, n}});
        cone.triangles.push_back({{(i + 1) % n, i, n + 1}});
    }
    cone.movable = static_cast<std::uint32_t>(cone.positions.size());
    EngineRun run(cone, 200);
    ASSERT_EQ(run.hr, S_OK);
    EXPECT_LE(run.out.triangles.size(), 202u);
    EXPECT_EQ(closedEulerCharacteristic(run.out), 2);
}

} // namespace
} // namespace vm
