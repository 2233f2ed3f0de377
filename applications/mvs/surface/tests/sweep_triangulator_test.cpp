/*
 * Each test feeds a point set to the sweep triangulator and checks the result by separate means: a
 * hull built here in double, a map of directed edges and an in-circle determinant. makePoints
 * sorts the points for the sweep but keeps each one's place in the caller's list, run calls
 * triangulate2D with the points' box, and expectDelaunay looks the returned indices up in the
 * unsorted input. Triangles with a sentinel corner are counted but take no part in the geometry
 * checks. Several tests run one triangulator many times, so they also cover the state a former run
 * leaves behind.
 */
#include "applications/mvs/surface/sweep_triangulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <array>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace vm {
namespace {

struct Result {
    HRESULT hr = S_OK;
    std::vector<std::array<std::uint32_t, 3>> triangles; // caller indices, sentinel triangles left out
    std::uint32_t total = 0;                               // sentinel triangles included
};

// Puts the points in sweep order, by y and then by x, while `index` still names the place in `xy`.
// For {0, 5}, {3, 1} the result starts with index 1, then index 0.
std::vector<SweepPoint> makePoints(const std::vector<std::pair<float, float>>& xy)
{
    std::vector<SweepPoint> pts(xy.size());
    for (std::size_t i = 0; i < xy.size(); ++i) {
        pts[i] = SweepPoint{};
        pts[i].x = xy[i].first;
        pts[i].y = xy[i].second;
        pts[i].index = static_cast<std::uint32_t>(i);
    }
    // Equal positions compare as equivalent, so the stable sort leaves duplicates in input order,
    // the lower index first.
    std::stable_sort(pts.begin(), pts.end(), [](const SweepPoint& a, const SweepPoint& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    return pts;
}

Result run(SweepTriangulator& st, std::vector<SweepPoint>& pts)
{
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    // The box starts at a point and not at the origin, or points that all lie far from the origin
    // would get too large a box. Without points it stays zero in size.
    if (!pts.empty()) {
        lo[0] = hi[0] = pts[0].x;
        lo[1] = hi[1] = pts[0].y;
    }
    for (const SweepPoint& p : pts) {
        lo[0] = std::min(lo[0], p.x);
        lo[1] = std::min(lo[1], p.y);
        hi[0] = std::max(hi[0], p.x);
        hi[1] = std::max(hi[1], p.y);
    }
    Result r;
    r.hr = triangulate2D(st, lo, hi, pts.data(), static_cast<std::uint32_t>(pts.size()));
    r.total = static_cast<std::uint32_t>(st.triangles.size());
    for (std::uint64_t t = 0; t < st.triangles.size(); ++t) {
        const SweepTriangle& tri = st.triangles[t];
        // A sentinel corner stands for no input point, so one such corner is enough to keep the
        // triangle out of the list; `total` still counts it.
        if (tri.corner[0]->index == kSweepSentinel || tri.corner[1]->index == kSweepSentinel ||
            tri.corner[2]->index == kSweepSentinel)
            continue;
        r.triangles.push_back({tri.corner[0]->index, tri.corner[1]->index, tri.corner[2]->index});
    }
    return r;
}

// Twice the signed area of o, a, b: positive for a left turn, zero for three points on a line. (0,
// 0), (1, 0), (0, 1) gives 1.
double cross(const std::pair<double, double>& o, const std::pair<double, double>& a,
             const std::pair<double, double>& b)
{
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

// Area of the convex hull by the monotone chain: the lower side from left to right, then the upper
// side back. The argument is a copy because it is sorted and stripped of duplicates here.
double hullArea(std::vector<std::pair<double, double>> p)
{
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3)
        return 0;
    // The lower side needs at most n slots and the way back at most n - 1, so 2n is enough.
    std::vector<std::pair<double, double>> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Popping at zero too drops points in the middle of a straight side, so just the true
        // corners remain.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // `t` stops the way back from popping the last point of the lower side, where the upper side
    // begins.
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    double area = 0;
    // The chain ends with its first point again, so the sum closes without a wrap. The unit square
    // gives five entries, the terms 0, 1, 1, 0 and the area 1.
    for (std::size_t i = 0; i + 1 < k; ++i)
        area += h[i].first * h[i + 1].second - h[i + 1].first * h[i].second;
    return area / 2;
}

// A valid triangulation of the hull: every triangle counter-clockwise (or
// flat), each directed edge once, the areas adding up to the hull's, every
// distinct point used, and no point inside the circle of a triangle across
// an inner edge.
void expectDelaunay(const std::vector<std::pair<float, float>>& xy, const Result& r, bool delaunay = true)
{
    // This leaves the helper only; the calling test goes on after a failure here.
    ASSERT_EQ(r.hr, S_OK);
    std::vector<std::pair<double, double>> p(xy.begin(), xy.end());
    // Maps a directed edge to its triangle and its edge number there, which later leads to the
    // corner across the edge.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::size_t, int>> directed;
    std::vector<bool> used(p.size(), false);
    double area = 0;
    for (std::size_t t = 0; t < r.triangles.size(); ++t) {
        const auto& tri = r.triangles[t];
        const double a = cross(p[tri[0]], p[tri[1]], p[tri[2]]);
        EXPECT_GE(a, 0.0) << "triangle " << t;
        area += a / 2;
        for (int e = 0; e < 3; ++e) {
            used[tri[e]] = true;
            const auto key = std::make_pair(tri[e], tri[(e + 1) % 3]);
            // Two counter-clockwise triangles run their common edge in opposite directions, so the
            // same direction twice means that triangles overlap.
            EXPECT_EQ(directed.count(key), 0u) << "directed edge twice";
            directed[key] = {t, e};
        }
    }
    const double hull = hullArea(p);
    // The tolerance is relative for hulls larger than 1 and absolute below that. A hole shows up
    // as missing area.
    EXPECT_NEAR(area, hull, 1e-6 * std::max(1.0, hull));
    // Every distinct position is a corner.
    std::map<std::pair<double, double>, bool> seen;
    // Only one of several equal points becomes a corner, so the flags of all indices at a position
    // are joined with "or".
    for (std::size_t i = 0; i < p.size(); ++i)
        seen[p[i]] = seen[p[i]] || used[i];
    for (const auto& [pos, u] : seen)
        EXPECT_TRUE(u) << pos.first << ", " << pos.second;
    if (!delaunay)
        return;
    for (const auto& [key, at] : directed) {
        // An edge without its reverse lies on the border and has no triangle across it to test.
        const auto other = directed.find({key.second, key.first});
        if (other == directed.end())
            continue;
        const auto& tri = r.triangles[at.first];
        const auto& opp = r.triangles[other->second.first];
        // Edge e joins corners e and e + 1, so the corner across it is e + 2, modulo 3.
        const auto& s = p[opp[(other->second.second + 2) % 3]];
        // In-circle determinant with `s` moved to the origin: positive if `s` lies inside the
        // circle of the counter-clockwise triangle, zero if on it. (0, 0), (1, 0), (0, 1) with s =
        // (1, 1) gives 1 + 1 - 2 = 0.
        double m[3][3];
        for (int i = 0; i < 3; ++i) {
            const double dx = p[tri[i]].first - s.first, dy = p[tri[i]].second - s.second;
            m[i][0] = dx;
            m[i][1] = dy;
            m[i][2] = dx * dx + dy * dy;
        }
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        // The small margin lets cocircular points and rounding pass. An empty circle across every
        // inner edge is enough for the whole triangulation to be Delaunay.
        EXPECT_LE(det, 1e-3) << "edge " << key.first << "-" << key.second;
    }
}

TEST(SweepTriangulator, RandomPointsGiveTheDelaunayTriangulationOfTheHull)
{
    SweepTriangulator st;
    for (const std::uint32_t n : {3u, 4u, 10u, 100u, 2000u}) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            // Fixed seeds repeat the same generator sequence on every run; n = 10 with seed 2
            // starts from 1964.
            std::mt19937 rng(seed * 977 + n);
            std::uniform_real_distribution<float> u(-50.0f, 150.0f), v(0.0f, 30.0f);
            std::vector<std::pair<float, float>> xy(n);
            for (auto& q : xy)
                q = {u(rng), v(rng)};
            auto pts = makePoints(xy);
            SCOPED_TRACE(::testing::Message() << "n " << n << " seed " << seed);
            const Result r = run(st, pts);
            expectDelaunay(xy, r);
            // A triangulation of n points in general position with h on the
            // hull has 2n - h - 2 triangles; all n points lie on the sweep.
            EXPECT_GE(r.triangles.size(), n - 2);
        }
    }
}

TEST(SweepTriangulator, GridsWithCollinearAndCocircularPoints)
{
    SweepTriangulator st;
    // Regular grids, a grid turned a little, and rows of equal y.
    struct Case {
        // Counts of points, not of cells: 7 x 3 has 6 x 2 cells and so 24 triangles.
        int w, h;
        float angle;
    } cases[] = {{2, 2, 0}, {7, 3, 0}, {20, 20, 0}, {33, 5, 0}, {3, 33, 0}, {15, 15, 0.01f}, {40, 2, 0}};
    for (const Case& c : cases) {
        std::vector<std::pair<float, float>> xy;
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                // Without a turn the coordinates are exact small integers, so rows are exactly
                // straight and the corners of a cell exactly cocircular. Either diagonal of a cell
                // then passes the circle test.
                const float x = 2.0f * i, y = 2.0f * j;
                xy.push_back({x * std::cos(c.angle) - y * std::sin(c.angle), x * std::sin(c.angle) + y * std::cos(c.angle)});
            }
        auto pts = makePoints(xy);
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        const Result r = run(st, pts);
        expectDelaunay(xy, r);
        // The turned grid's rounded rows are not quite straight, so its hull
        // gains slivers; the straight grid has two triangles per cell.
        if (c.angle == 0) {
            // Flat triangles along a straight border would pass the area and orientation checks;
            // the exact count rules them out.
            EXPECT_EQ(r.triangles.size(), static_cast<std::size_t>(2 * (c.w - 1) * (c.h - 1)));
        }
    }
}

TEST(SweepTriangulator, DuplicatePointsAreDropped)
{
    SweepTriangulator st;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 9);
    std::vector<std::pair<float, float>> xy;
    // 300 draws fall on 100 possible positions, so at least 200 of them are duplicates.
    for (int i = 0; i < 300; ++i)
        xy.push_back({static_cast<float>(u(rng)), static_cast<float>(u(rng))});
    auto pts = makePoints(xy);
    const Result r = run(st, pts);
    expectDelaunay(xy, r);
    // Each duplicate position is triangulated once.
    std::map<std::pair<float, float>, int> distinct;
    for (const auto& q : xy)
        distinct[q] = 0;
    std::vector<bool> corner(xy.size(), false);
    for (const auto& t : r.triangles)
        for (std::uint32_t c : t)
            corner[c] = true;
    // Adds up, per position, how many of its indices are corners: 0 would be a lost position, 2 a
    // duplicate that was triangulated as well.
    std::map<std::pair<float, float>, int> corners;
    for (std::size_t i = 0; i < xy.size(); ++i)
        corners[xy[i]] += corner[i] ? 1 : 0;
    for (const auto& [pos, k] : corners)
        EXPECT_EQ(k, 1) << pos.first << ", " << pos.second;

    // A point equal to the right end of its edge: the second one is dropped.
    std::vector<std::pair<float, float>> pair = {{0, 0}, {1, 0}, {1, 0}, {0.5f, 1}};
    auto pp = makePoints(pair);
    const Result rp = run(st, pp);
    ASSERT_EQ(rp.triangles.size(), 1u);
}

TEST(SweepTriangulator, DegenerateInputGivesNoTriangles)
{
    SweepTriangulator st;
    const std::vector<std::vector<std::pair<float, float>>> cases = {
        {},
        {{1, 1}},
        {{1, 1}, {2, 3}},
        {{0, 5}, {1, 5}, {2, 5}, {7, 5}},       // one horizontal line
        {{3, 0}, {3, 1}, {3, 2}, {3, 9}},       // one vertical line
        {{4, 4}, {4, 4}, {4, 4}},               // one point three times
    };
    for (const auto& xy : cases) {
        auto pts = makePoints(xy);
        const Result r = run(st, pts);
        EXPECT_EQ(r.hr, S_OK);
        // `total` includes sentinel triangles, so not even those may remain.
        EXPECT_EQ(r.total, 0u) << xy.size();
    }
    const float lo[2] = {0, 5}, hi[2] = {7, 5};
    // The box has no height. The setup reports this with 1, a success code, while triangulate2D
    // returns S_OK for the same line in the cases above.
    EXPECT_EQ(initSweepTriangulation(st, lo, hi, 4), 1);

    // Points out of sweep order (a caller's fault) end the sweep early
    // instead of hanging; whatever was built stays readable.
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    // Filled by hand, since makePoints would sort the points.
    std::vector<SweepPoint> pts(200);
    for (std::uint32_t i = 0; i < pts.size(); ++i) {
        pts[i] = SweepPoint{};
        pts[i].x = u(rng);
        pts[i].y = u(rng);
        pts[i].index = i;
    }
    const float box[2][2] = {{0, 0}, {10, 10}};
    EXPECT_EQ(triangulate2D(st, box[0], box[1], pts.data(), static_cast<std::uint32_t>(pts.size())), S_OK);
    for (std::uint64_t t = 0; t < st.triangles.size(); ++t)
        for (const SweepPoint* c : st.triangles[t].corner)
            EXPECT_TRUE(c->index == kSweepSentinel || c->index < pts.size());
}

TEST(SweepTriangulator, AlmostFlatBoxKeepsTheBucketCountSmall)
{
    SweepTriangulator st;
    const float lo[2] = {0, 0}, hi[2] = {1000, 1e-30f};
    ASSERT_EQ(initSweepTriangulation(st, lo, hi, 10), S_OK);
    EXPECT_GE(st.bucketCount, 1u);
    // The bound is 4n + 1 for n = 10, the same rule as for the 50 points below. Width over height
    // would be about 1e33 here.
    EXPECT_LE(st.bucketCount, 41u);

    // Points on an almost flat strip triangulate without trouble.
    std::vector<std::pair<float, float>> xy;
    // The heights are 0, 1e-30 and 2e-30. They are distinct floats, but a product of two of them
    // is zero in float, and the checks here stop at the result code and the bucket count.
    for (int i = 0; i < 50; ++i)
        xy.push_back({static_cast<float>(i * 20), (i % 3) * 1e-30f});
    auto pts = makePoints(xy);
    const Result r = run(st, pts);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_LE(st.bucketCount, 4u * 50 + 1);
}

TEST(SweepTriangulator, ReuseGivesTheSameTriangles)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    std::vector<std::pair<float, float>> big(500), small(40);
    for (auto& q : big)
        q = {u(rng), u(rng)};
    for (auto& q : small)
        q = {u(rng), u(rng)};
    SweepTriangulator fresh, reused;
    auto a = makePoints(big);
    (void)run(reused, a);
    // Each run gets its own copy, as it takes the points by writable reference.
    auto b = makePoints(small), c = makePoints(small);
    const Result r1 = run(reused, b), r2 = run(fresh, c);
    // Compares the order of the triangles and of their corners too, not just the set of triangles.
    EXPECT_EQ(r1.triangles, r2.triangles);
    expectDelaunay(small, r1);
}

} // namespace
} // namespace vm
