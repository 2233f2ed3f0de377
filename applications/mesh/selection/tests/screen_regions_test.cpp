#include "applications/mesh/selection/screen_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

// Screen x, y = world x, y; clip z = world z, so z < 0 is behind the camera.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

OrientedBox axisBox(float cx, float cy, float cz, float hx, float hy, float hz)
{
    OrientedBox b{};
    b.axes[0] = {hx, 0, 0, 0};
    b.axes[1] = {0, hy, 0, 0};
    b.axes[2] = {0, 0, hz, 0};
    b.centre = {cx, cy, cz, 1};
    return b;
}

// A square of half size h turned by 45 degrees about z: a diamond.
OrientedBox diamond(float cx, float cy, float h)
{
    OrientedBox b = axisBox(cx, cy, 5, 0, 0, 0.5f);
    const float s = h / std::sqrt(2.0f);
    b.axes[0] = {s, s, 0, 0};
    b.axes[1] = {-s, s, 0, 0};
    return b;
}

// An independent even-odd test by horizontal ray crossings.
bool crossingTest(const std::vector<ScreenPoint>& poly, ScreenPoint p)
{
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const ScreenPoint a = poly[i];
        const ScreenPoint b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

double distanceToEdges(const std::vector<ScreenPoint>& poly, ScreenPoint p)
{
    double best = 1e300;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const ScreenPoint a = poly[i];
        const ScreenPoint b = poly[(i + 1) % poly.size()];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
    }
    return best;
}

TEST(ScreenProjection, PointsBehindTheCameraNeverCount)
{
    ScreenPoint s;
    EXPECT_TRUE(projectToScreen(kIdentity, 1, 2, 0, s));
    EXPECT_FALSE(projectToScreen(kIdentity, 1, 2, -1e-6, s));
    EXPECT_FALSE(projectToScreen(kIdentity, 1, 2, std::nan(""), s));

    // A perspective-like matrix: w = z, so the division scales x and y.
    const float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    ASSERT_TRUE(projectToScreen(perspective, 4, 2, 2, s));
    EXPECT_FLOAT_EQ(s.x, 2.0f);
    EXPECT_FLOAT_EQ(s.y, 1.0f);
    // Mirrored through the eye it would land in the same place; it must not.
    EXPECT_FALSE(projectToScreen(perspective, -4, -2, -2, s));
}

TEST(ProjectedHull, WrapsTheCornersOnce)
{
    const ScreenPoint square[8] = {{1, 1}, {0, 0}, {0.5f, 0.5f}, {1, 0}, {0, 1}, {0.2f, 0.7f}, {1, 1}, {0, 0}};
    ScreenPoint hull[8];
    const int n = projectedHull(square, 8, hull);
    ASSERT_EQ(n, 4);
    // From the smallest x (first on ties: (0, 0)) down the left side first.
    EXPECT_FLOAT_EQ(hull[0].x, 0.0f);
    EXPECT_FLOAT_EQ(hull[0].y, 0.0f);
    double area = 0;
    for (int i = 0; i < n; ++i)
        area += double(hull[i].x) * hull[(i + 1) % n].y - double(hull[(i + 1) % n].x) * hull[i].y;
    EXPECT_DOUBLE_EQ(std::fabs(area) / 2, 1.0);
}

// Flat and point boxes project pairs of corners onto each other; the
// wrapping must neither stall on them nor produce NaN directions.
TEST(ProjectedHull, CoincidentCornersGiveAFiniteShortHull)
{
    struct Case {
        const char* name;
        OrientedBox box;
        int corners;
    };
    const Case cases[] = {
        {"flat in z", axisBox(0, 0, 1, 1, 1, 0), 4},
        {"seen edge-on", axisBox(0, 0, 1, 1, 0, 1), 2},
        {"a segment", axisBox(0, 0, 1, 1, 0, 0), 2},
        {"a point", axisBox(3, 4, 1, 0, 0, 0), 1},
    };
    for (const Case& c : cases) {
        ScreenPoint corners[8];
        ASSERT_TRUE(projectBoxCorners(kIdentity, c.box, corners)) << c.name;
        ScreenPoint hull[8];
        const int n = projectedHull(corners, 8, hull);
        EXPECT_EQ(n, c.corners) << c.name;
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(std::isfinite(hull[i].x) && std::isfinite(hull[i].y)) << c.name;
    }
    // The point box still tests correctly against a rectangle.
    EXPECT_TRUE(rectTouchesBox(kIdentity, {2, 3, 4, 5}, axisBox(3, 4, 1, 0, 0, 0)));
    EXPECT_FALSE(rectTouchesBox(kIdentity, {2, 3, 4, 5}, axisBox(6, 4, 1, 0, 0, 0)));
}

TEST(RectRegionTest, VerticesInFrontAndWithinTheBoundsIncluded)
{
    ISpatialSelection* raw = nullptr;
    // Dragged from the top right to the bottom left.
    ASSERT_EQ(createRectSpatialSelection(&raw, kIdentity, PickRect::spanning({2, 1}, {0, 0})), S_OK);
    Holder<ISpatialSelection> rect;
    rect.attach(raw);
    // Points as (x, y, z, pad) with an origin that shifts them by (-1, 0, 0).
    const float points[][4] = {
        {1, 0, 1, 9}, // the minimum corner: inside
        {3, 1, 0, 9}, // the maximum corner, z exactly 0: inside
        {3.01f, 1, 1, 9}, // just right of the rectangle
        {2, 0.5f, -1, 9}, // inside on screen but behind the camera
        {0.99f, 0.5f, 1, 9},
    };
    const double origin[3] = {-1, 0, 0};
    std::uint8_t flags[5] = {7, 7, 7, 7, 7};
    ASSERT_EQ(rect->SelectPoints(origin, 0, {16, 0, 4, 8}, 5, 0, points, flags), S_OK);
    const std::uint8_t expected[5] = {1, 1, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(flags[i], expected[i]) << i;
}

TEST(StrokeSimplification, DroppedPointsLieWithinTheToleranceOfTheirEdge)
{
    // A hand-drawn loop: a wobbly circle sampled every half unit.
    std::mt19937 random(7);
    std::normal_distribution<float> wobble(0.0f, 0.1f);
    std::vector<ScreenPoint> stroke;
    for (int i = 0; i < 2000; ++i) {
        const double a = 2 * 3.14159265358979 * i / 2000;
        stroke.push_back({float(160 * std::cos(a)) + wobble(random), float(160 * std::sin(a)) + wobble(random)});
    }
    const std::vector<std::uint32_t> kept = simplifyStroke(stroke.data(), std::uint32_t(stroke.size()), 1.0);
    ASSERT_GE(kept.size(), 3u);
    EXPECT_LT(kept.size(), stroke.size() / 2);
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), stroke.size() - 1);
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const ScreenPoint a = stroke[kept[k]];
        const ScreenPoint b = stroke[kept[k + 1]];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        for (std::uint32_t i = kept[k] + 1; i < kept[k + 1]; ++i) {
            const double d = std::fabs((b.x - a.x) * (stroke[i].y - a.y) - (b.y - a.y) * (stroke[i].x - a.x)) / length;
            EXPECT_LE(d, 1.0 + 1e-6) << i;
        }
    }
}

TEST(StrokeSimplification, LongWigglyStrokeNeedsNoDeepRecursion)
{
    // A zigzag keeps nearly every point: a recursive simplifier would nest
    // once per pair of points.
    std::vector<ScreenPoint> stroke;
    for (int i = 0; i < 20000; ++i)
        stroke.push_back({float(i) * 0.5f, (i & 1) ? 3.0f : 0.0f});
    const std::vector<std::uint32_t> kept = simplifyStroke(stroke.data(), std::uint32_t(stroke.size()), 1.0);
    EXPECT_GT(kept.size(), stroke.size() / 2);
}

TEST(LassoRegionTest, BuildRefusesTooFewPointsAndEmptiesDegenerateStrokes)
{
    LassoShape shape;
    const ScreenPoint two[2] = {{0, 0}, {1, 1}};
    EXPECT_EQ(shape.build(nullptr, 5), E_INVALIDARG);
    EXPECT_EQ(shape.build(two, 2), E_INVALIDARG);

    // Within the tolerance of the chord to its far end: simplifies to two
    // points and holds nothing, not even the points of the stroke.
    const ScreenPoint line[4] = {{0, 0}, {1, 1.2f}, {2, 2.1f}, {3, 3}};
    ASSERT_EQ(shape.build(line, 4), S_OK);
    EXPECT_LT(shape.polygon().size(), 3u);
    EXPECT_FALSE(shape.holds({1, 1.2f}));
    EXPECT_FALSE(shape.touchesBox(kIdentity, axisBox(1.5f, 1.5f, 1, 5, 5, 1)));
    EXPECT_FALSE(shape.containsBox(kIdentity, axisBox(1.5f, 1.5f, 1, 0.1f, 0.1f, 1)));
}

TEST(LassoRegionTest, PolygonStartsAtItsLeftmostPointFirstOnTies)
{
    const ScreenPoint stroke[5] = {{10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, -5}};
    LassoShape shape;
    ASSERT_EQ(shape.build(stroke, 5), S_OK);
    ASSERT_EQ(shape.polygon().size(), 5u);
    EXPECT_FLOAT_EQ(shape.polygon()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(shape.polygon()[0].y, 10.0f);
    EXPECT_FLOAT_EQ(shape.polygon()[1].y, 0.0f);
}

// Fault: a point on a line from p0 to an inner vertex lies on the shared
// edge of two fan triangles and used to count twice, i.e. outside.
TEST(LassoRegionTest, PointsOnFanLinesCountOnce)
{
    // A regular octagon, leftmost vertex first, and a concave dart.
    std::vector<ScreenPoint> octagon;
    for (int i = 0; i < 8; ++i) {
        const double a = 3.14159265358979 + i * 3.14159265358979 / 4;
        octagon.push_back({float(std::round(100 * std::cos(a))), float(std::round(100 * std::sin(a)))});
    }
    const std::vector<ScreenPoint> dart = {{0, 0}, {100, -100}, {50, 0}, {100, 100}};
    for (const auto& poly : {octagon, dart}) {
        LassoShape shape;
        ASSERT_EQ(shape.build(poly.data(), std::uint32_t(poly.size())), S_OK);
        const std::vector<ScreenPoint>& p = shape.polygon();
        for (std::size_t i = 2; i + 1 < p.size(); ++i) {
            // A quarter of the way from p0 to p(i): strictly inside the polygon.
            const ScreenPoint q{p[0].x + (p[i].x - p[0].x) / 4, p[0].y + (p[i].y - p[0].y) / 4};
            EXPECT_TRUE(shape.holds(q)) << "fan line " << i << " of " << p.size();
        }
    }
}

TEST(LassoRegionTest, StrokeDrawnBackOverItselfLeavesTheOverlapOut)
{
    // Two overlapping squares traced as one closed stroke: [0, 20] x [0, 20]
    // and then [10, 30] x [10, 30] through the shared corner region.
    const std::vector<ScreenPoint> stroke = {{0, 0},   {20, 0},  {20, 20}, {10, 20}, {10, 10},
                                             {30, 10}, {30, 30}, {10, 30}, {10, 20}, {0, 20}};
    LassoShape shape;
    ASSERT_EQ(shape.build(stroke.data(), std::uint32_t(stroke.size())), S_OK);
    EXPECT_TRUE(shape.holds({5, 5}));
    EXPECT_TRUE(shape.holds({25, 25}));
    EXPECT_EQ(shape.holds({15, 15}), crossingTest(stroke, {15, 15}));
    EXPECT_FALSE(shape.holds({40, 5}));
}

// The tree only narrows which fan triangles are tried: on long, self-
// crossing strokes it must give the even-odd answer of the whole fan, and
// away from the edges that of an independent crossing test.
TEST(LassoRegionTest, TreeAgreesWithTheWholeFanAndWithRayCrossings)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-200.0f, 200.0f);
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<ScreenPoint> stroke;
        const int n = 40 + trial * 60;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.14159265358979 * i / n;
            const double r = 100 + (trial % 2 ? coordinate(random) * 0.4 : 40 * std::sin(7 * a));
            stroke.push_back({float(r * std::cos(a)), float(r * std::sin(a))});
        }
        LassoShape shape;
        ASSERT_EQ(shape.build(stroke.data(), std::uint32_t(stroke.size())), S_OK);
        const std::vector<ScreenPoint>& poly = shape.polygon();
        ASSERT_GE(poly.size(), 3u);
        // Split at most five times deep, and split at all.
        EXPECT_LE(shape.tree().size(), 63u);
        EXPECT_GT(shape.tree().size(), 1u);
        for (int k = 0; k < 3000; ++k) {
            const ScreenPoint p{coordinate(random), coordinate(random)};
            bool whole = false;
            for (const LassoShape::FanTriangle& t : shape.fan())
                whole ^= t.holds(p);
            ASSERT_EQ(shape.holds(p), whole) << trial << ": " << p.x << ", " << p.y;
            if (distanceToEdges(poly, p) > 1e-3) {
                ASSERT_EQ(shape.holds(p), crossingTest(poly, p)) << trial << ": " << p.x << ", " << p.y;
            }
        }
    }
}

// The box tests of both screen shapes: the rectangle [0, 10] x [0, 10] and
// a U-shaped lasso, two arms [0, 10] and [20, 30] joined below y = 10.
TEST(ScreenShapeBoxTest, TouchesAndContainsByShape)
{
    const PickRect rect{0, 0, 10, 10};
    const std::vector<ScreenPoint> u = {{0, 0}, {30, 0}, {30, 40}, {20, 40}, {20, 10}, {10, 10}, {10, 40}, {0, 40}};
    LassoShape lasso;
    ASSERT_EQ(lasso.build(u.data(), std::uint32_t(u.size())), S_OK);
    enum class Shape { Rect, Lasso };
    struct Case {
        const char* name;
        Shape shape;
        OrientedBox box;
        bool touches;
        bool contains;
    };
    const Case cases[] = {
        {"inside", Shape::Rect, axisBox(5, 5, 5, 1, 1, 1), true, true},
        {"faces on the bounds", Shape::Rect, axisBox(5, 5, 5, 5, 5, 1), true, true},
        {"one corner in", Shape::Rect, axisBox(10, 10, 5, 1, 1, 1), true, false},
        {"across, no corner in", Shape::Rect, axisBox(5, 5, 5, 20, 1, 1), true, false},
        {"around the rectangle", Shape::Rect, axisBox(5, 5, 5, 20, 20, 1), true, false},
        {"beside", Shape::Rect, axisBox(15, 5, 5, 2, 2, 1), false, false},
        // The diamond's axis box overlaps the corner of the rectangle but
        // its edge normal separates it.
        {"diamond off the corner", Shape::Rect, diamond(12.5f, 12.5f, 3), false, false},
        {"diamond over the corner", Shape::Rect, diamond(11, 11, 3), true, false},
        // Fault: a box reaching behind the camera must be read vertex by
        // vertex, even when its front corners project outside.
        {"across the near plane", Shape::Rect, axisBox(50, 50, 0, 1, 1, 1), true, false},
        {"behind, projecting inside", Shape::Rect, axisBox(5, 5, -5, 1, 1, 1), true, false},

        {"in the base", Shape::Lasso, axisBox(15, 5, 5, 2, 2, 1), true, true},
        {"in an arm", Shape::Lasso, axisBox(5, 30, 5, 2, 5, 1), true, true},
        {"in the notch", Shape::Lasso, axisBox(15, 30, 5, 2, 2, 1), false, false},
        // Corners in both arms but its top edge crosses the notch.
        {"bridging the notch", Shape::Lasso, axisBox(15, 30, 5, 10, 2, 1), true, false},
        // No corner inside; only the hull crosses an arm.
        {"crossing an arm only", Shape::Lasso, axisBox(5, 60, 5, 1, 25, 1), true, false},
        {"around everything", Shape::Lasso, axisBox(15, 20, 5, 40, 40, 1), true, false},
        {"far away", Shape::Lasso, axisBox(100, 100, 5, 2, 2, 1), false, false},
        {"diamond off a corner", Shape::Lasso, diamond(34, 44, 4), false, false},
        // Fault: a box reaching behind the camera.
        {"across the near plane", Shape::Lasso, axisBox(100, 100, 0, 2, 2, 1), true, false},
        {"behind, projecting inside", Shape::Lasso, axisBox(15, 5, -5, 1, 1, 1), true, false},
    };
    for (const Case& c : cases) {
        const bool isRect = c.shape == Shape::Rect;
        const char* shape = isRect ? "rectangle" : "lasso";
        EXPECT_EQ(isRect ? rectTouchesBox(kIdentity, rect, c.box) : lasso.touchesBox(kIdentity, c.box), c.touches)
            << shape << ": " << c.name;
        EXPECT_EQ(isRect ? rectContainsBox(kIdentity, rect, c.box) : lasso.containsBox(kIdentity, c.box), c.contains)
            << shape << ": " << c.name;
    }
}

TEST(LassoRegionTest, SpatialSelectionAnswersPointsAndBoxes)
{
    const ScreenPoint triangle[3] = {{0, 0}, {10, 0}, {0, 10}};
    ISpatialSelection* raw = nullptr;
    EXPECT_EQ(createLassoSpatialSelection(&raw, kIdentity, triangle, 2), E_INVALIDARG);
    ASSERT_EQ(createLassoSpatialSelection(&raw, kIdentity, triangle, 3), S_OK);
    Holder<ISpatialSelection> lasso;
    lasso.attach(raw);
    const float points[][3] = {{1, 1, 1}, {1, 1, -1}, {6, 6, 1}, {0, 5, 1}};
    std::uint8_t flags[4] = {};
    ASSERT_EQ(lasso->SelectPoints(nullptr, 0, {12, 0, 4, 8}, 4, 0, points, flags), S_OK);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 0);
    EXPECT_EQ(flags[3], 1);
    EXPECT_EQ(lasso->SelectPoints(nullptr, 0, {12, 0, 4, 8}, 4, 0, nullptr, flags), E_POINTER);

    Holder<ISpatialBoxTest> boxes;
    ASSERT_EQ(lasso->QueryInterface(iidOf<ISpatialBoxTest>(), reinterpret_cast<void**>(boxes.put())), S_OK);
    EXPECT_TRUE(boxes->BoxInside(axisBox(2, 2, 1, 1, 1, 0.5f)));
    EXPECT_TRUE(boxes->BoxTouches(axisBox(6, 6, 1, 1, 1, 0.5f)));
    EXPECT_FALSE(boxes->BoxInside(axisBox(6, 6, 1, 1, 1, 0.5f)));
}

} // namespace
} // namespace vm
