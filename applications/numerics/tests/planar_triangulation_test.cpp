/*
 * Exercises the 2D Delaunay triangulator behind ITriangulator2D with degenerate, hand-made and
 * random point sets. Points become vertex records that remember their input position,
 * triangulate() reorders those records in the caller's array, and the triangles are read back as
 * triples of input positions. Triangles touching a corner with index -1 are filtered out before
 * checking. The random test then checks the result against geometry computed independently in
 * double precision.
 */
#include "applications/numerics/planar_triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

// Each record gets its input position as index and ten times that as a carried value, so point 2
// holds index 2 and carried 20. A sort that moved only the coordinates would break that pairing.
std::vector<PlanarVertex> makeVertices(const std::vector<std::pair<float, float>>& points)
{
    std::vector<PlanarVertex> v(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Must come before the field writes, which it would otherwise wipe.
        std::memset(&v[i], 0, sizeof v[i]);
        v[i].x = points[i].first;
        v[i].y = points[i].second;
        v[i].carried[0] = static_cast<float>(i) * 10.0f;
        v[i].index = static_cast<std::int32_t>(i);
    }
    return v;
}

// The triangles among real vertices, as triples of caller indices.
std::vector<std::array<int, 3>> realTriangles(ITriangulator2D* t)
{
    // Three corner pointers per triangle; widening the count first keeps the multiplication in
    // size_t.
    std::vector<const PlanarVertex*> corners(3 * std::size_t{t->getTriangleCount()});
    // A fatal ASSERT needs a void function, so this helper can only record the failure and go on.
    EXPECT_EQ(S_OK, t->getTriangles(corners.data(), t->getTriangleCount()));
    std::vector<std::array<int, 3>> out;
    for (std::size_t i = 0; i < corners.size(); i += 3) {
        // Index -1 marks a corner that is not one of the caller's points; one such corner is
        // enough to drop the triangle.
        if (corners[i]->index == -1 || corners[i + 1]->index == -1 || corners[i + 2]->index == -1)
            continue;
        out.push_back({corners[i]->index, corners[i + 1]->index, corners[i + 2]->index});
    }
    return out;
}

struct Degenerate {
    const char* name;
    std::vector<std::pair<float, float>> points;
};

TEST(PlanarTriangulationTest, InputWithoutAreaGivesNoTriangles)
{
    // Fewer than three records used to divide by a zero count and size the
    // bins from NaN.
    const Degenerate cases[] = {
        {"none", {}},
        {"one", {{1, 2}}},
        {"two", {{1, 2}, {3, 5}}},
        {"same y", {{0, 1}, {1, 1}, {5, 1}, {7, 1}}},
        {"same x", {{2, 0}, {2, 1}, {2, 5}}},
        {"one point repeated", {{3, 3}, {3, 3}, {3, 3}}},
    };
    Holder<ITriangulator2D> t;
    ASSERT_EQ(S_OK, createTriangulator2D(t.put()));
    // An empty vector may return a null data(), and null is refused with E_INVALIDARG even for
    // zero points. The spare record lets the empty case reach the S_FALSE result instead.
    PlanarVertex spare{};
    for (const Degenerate& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlanarVertex> v = makeVertices(c.points);
        EXPECT_EQ(S_FALSE, t->triangulate(v.empty() ? &spare : v.data(), static_cast<std::uint32_t>(v.size()),
                                          nullptr, 0));
        EXPECT_EQ(0u, t->getTriangleCount());
    }
    EXPECT_EQ(E_INVALIDARG, t->triangulate(nullptr, 0, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, t->triangulate(nullptr, 5, nullptr, 0));
    // Positions the enclosing triangle could not hold.
    for (const float far : {NAN, INFINITY, 3e38f}) {
        // Only the third x is bad. 3e38 is still a finite float, so a plain finiteness check would
        // not be enough to refuse it.
        std::vector<PlanarVertex> v = makeVertices({{0, 0}, {4, 0}, {far, 3}});
        EXPECT_EQ(E_INVALIDARG, t->triangulate(v.data(), 3, nullptr, 0)) << far;
        EXPECT_EQ(0u, t->getTriangleCount());
    }
}

TEST(PlanarTriangulationTest, ThreePointsGiveOneRealTriangleAndCarryTheirValues)
{
    std::vector<PlanarVertex> v = makeVertices({{10, 20}, {0, 0}, {20, 0}});
    Holder<ITriangulator2D> t;
    ASSERT_EQ(S_OK, createTriangulator2D(t.put()));
    ASSERT_EQ(S_OK, t->triangulate(v.data(), 3, nullptr, 0));
    // Sorted by y, then x; the carried values and indices travel along.
    EXPECT_EQ(1, v[0].index);
    EXPECT_EQ(2, v[1].index);
    EXPECT_EQ(0, v[2].index);
    for (const PlanarVertex& p : v)
        EXPECT_EQ(p.carried[0], static_cast<float>(p.index) * 10.0f);
    const auto real = realTriangles(t.get());
    ASSERT_EQ(1u, real.size());
    // The total also counts triangles with a -1 corner, so it exceeds the single real one.
    EXPECT_GT(t->getTriangleCount(), 1u);

    std::vector<const PlanarVertex*> corners(3 * std::size_t{t->getTriangleCount()});
    // The second argument is a capacity in triangles, not pointers; one too few is refused.
    EXPECT_EQ(E_INVALIDARG, t->getTriangles(corners.data(), t->getTriangleCount() - 1));
    EXPECT_EQ(E_POINTER, t->getTriangles(nullptr, t->getTriangleCount()));
    // The -1 corners seen above are not reported as added vertices.
    EXPECT_EQ(0u, t->getAddedVertexCount());
}

TEST(PlanarTriangulationTest, RepeatedAndCocircularPoints)
{
    Holder<ITriangulator2D> t;
    ASSERT_EQ(S_OK, createTriangulator2D(t.put()));
    // A square: either diagonal, two triangles.
    std::vector<PlanarVertex> square = makeVertices({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    ASSERT_EQ(S_OK, t->triangulate(square.data(), 4, nullptr, 0));
    EXPECT_EQ(2u, realTriangles(t.get()).size());
    // A repeated record is part of no triangle; the first copy is used.
    std::vector<PlanarVertex> repeated = makeVertices({{0, 0}, {4, 0}, {2, 3}, {4, 0}});
    // The same object is used again, so its earlier two triangles must be replaced, not added to.
    ASSERT_EQ(S_OK, t->triangulate(repeated.data(), 4, nullptr, 0));
    const auto real = realTriangles(t.get());
    ASSERT_EQ(1u, real.size());
    // Records 1 and 3 share a position, so only the index shows which copy was used.
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(3, real[0][k]);
}

TEST(PlanarTriangulationTest, RandomPointsGiveADelaunayTriangulationOfTheHull)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(0.0f, 500.0f);
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < 400; ++i)
        points.emplace_back(coordinate(random), coordinate(random));
    // triangulate() reorders v, while points keeps the input order that the returned indices refer
    // to.
    std::vector<PlanarVertex> v = makeVertices(points);
    Holder<ITriangulator2D> t;
    ASSERT_EQ(S_OK, createTriangulator2D(t.put()));
    ASSERT_EQ(S_OK, t->triangulate(v.data(), static_cast<std::uint32_t>(v.size()), nullptr, 0));
    const auto real = realTriangles(t.get());

    // No point strictly inside any triangle's circumcircle.
    for (const auto& tri : real) {
        const double ax = points[tri[0]].first, ay = points[tri[0]].second;
        const double bx = points[tri[1]].first, by = points[tri[1]].second;
        const double cx = points[tri[2]].first, cy = points[tri[2]].second;
        // Four times the signed area, and the divisor for the circumcentre (ux, uy); zero would
        // mean collinear corners. For (0,0), (4,0), (0,4) it is 32 and the centre comes out as (2,
        // 2).
        const double d = 2.0 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
        ASSERT_NE(0.0, d);
        const double a2 = ax * ax + ay * ay;
        const double b2 = bx * bx + by * by;
        const double c2 = cx * cx + cy * cy;
        const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
        const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
        const double r = std::hypot(ax - ux, ay - uy);
        // The triangle's own corners are in this loop at distance r, so the small relative slack
        // is needed for rounding.
        for (const auto& p : points)
            ASSERT_GE(std::hypot(p.first - ux, p.second - uy), r * (1.0 - 1e-6));
    }
    // The triangles tile the convex hull: 2n - h - 2 of them, and their
    // areas add up to the hull's.
    std::vector<int> hull; // monotone chain
    std::vector<int> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int i, int j) { return points[i] < points[j]; });
    // Twice the signed area of o, a, b, positive for a left turn. The brace conversions make the
    // float subtractions happen in double.
    auto cross = [&](int o, int a, int b) {
        return (double{points[a].first} - points[o].first) * (double{points[b].second} - points[o].second) -
               (double{points[a].second} - points[o].second) * (double{points[b].first} - points[o].first);
    };
    std::vector<int> chain(2 * order.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Drops the last point while it makes a right turn or lies on a straight line, leaving
        // only left turns.
        while (k >= 2 && cross(chain[k - 2], chain[k - 1], order[i]) <= 0)
            --k;
        chain[k++] = order[i];
    }
    // Walks back for the other side, starting at the second-last point because the last is already
    // on the chain. The bound lower keeps the finished first side from being popped.
    for (std::size_t i = order.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(chain[k - 2], chain[k - 1], order[i]) <= 0)
            --k;
        chain[k++] = order[i];
    }
    // The walk back ends by pushing the starting point again, which must not be counted twice.
    const std::size_t h = k - 1;
    double hullArea = 0.0;
    for (std::size_t i = 1; i + 1 < h; ++i)
        hullArea += 0.5 * cross(chain[0], chain[i], chain[i + 1]);
    double area = 0.0;
    for (const auto& tri : real)
        area += 0.5 * std::fabs(cross(tri[0], tri[1], tri[2]));
    // With 400 points and 12 on the hull this expects 786 triangles. The area check below
    // complements it, since a count alone would not reveal overlaps and gaps.
    EXPECT_EQ(2 * points.size() - h - 2, real.size());
    EXPECT_NEAR(hullArea, area, 1e-6 * hullArea);
}

} // namespace
} // namespace vm
