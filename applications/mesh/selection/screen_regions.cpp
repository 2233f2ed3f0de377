/*
 * Decides which 3-D positions fall inside a screen rectangle or a freehand lasso, and whether a
 * whole oriented box touches or lies inside either. Positions and box corners first pass through
 * projectToScreen; the rectangle then compares bounds and separating axes, while the lasso looks
 * the point up in a fan of triangles. LassoShape::build prepares that fan in a fixed order:
 * simplify, rotate to the leftmost point, make triangles and keys, grow the tree. Later queries
 * only read the result. The two selection classes keep their own matrix and turn these tests into
 * point flags and box answers.
 */
#include "applications/mesh/selection/screen_regions.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vm {

namespace {

// The lasso is simplified to one screen unit: finer detail is below what a
// person can aim at, and long strokes would otherwise multiply the fan.
constexpr double kLassoTolerance = 1.0;
// The key range is widened by one float epsilon so the outermost keys,
// rounded on their way into the tree, still fall inside the root.
constexpr double kKeyMargin = 1.1920929e-7;
// A node is split at most this deep (the root is depth 1): six levels.
constexpr int kTreeDepth = 5;
// Fewer fan triangles than this are tested one by one.
constexpr std::uint32_t kLeafTriangles = 20;
// A narrower key span gains nothing from a further split.
constexpr double kLeafSpan = 2e-4;

// Twice the signed area of the triangle o, a, b: for (0,0), (1,0), (0,1) it is 1, and swapping a
// and b gives -1. The sign tells which side of the line o-a the point b lies on.
double cross(ScreenPoint o, ScreenPoint a, ScreenPoint b)
{
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// Perpendicular distance of p to the line through a and b (to a when they
// coincide).
double lineDistance(ScreenPoint a, ScreenPoint b, ScreenPoint p)
{
    const double dx = double(b.x) - a.x;
    const double dy = double(b.y) - a.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    const double px = double(p.x) - a.x;
    const double py = double(p.y) - a.y;
    // Written as a negation so that a NaN length also ends here and the division below sees only a
    // positive length.
    if (!(length > 0.0))
        return std::sqrt(px * px + py * py);
    // The cross product is base times height, so dividing by the base leaves the height: a =
    // (0,0), b = (4,0), p = (1,3) gives 12 / 4 = 3.
    return std::fabs(dx * py - dy * px) / length;
}

// The point strictly between first and last farthest from their chord (the
// first on ties).
std::uint32_t farthestFromChord(const ScreenPoint* p, std::uint32_t first, std::uint32_t last, double& distance)
{
    std::uint32_t best = first + 1;
    // Starting below zero lets a distance of 0 be recorded. With no point in between, the answer
    // is first + 1 at distance -1, which no tolerance of zero or more accepts.
    distance = -1.0;
    for (std::uint32_t i = first + 1; i < last; ++i) {
        const double d = lineDistance(p[first], p[last], p[i]);
        if (d > distance) {
            distance = d;
            best = i;
        }
    }
    return best;
}

// The point with the largest dx^2 * dy^2 from the first (the first on
// ties): a point far off in both axes, so the first chord is not a
// degenerate axis-aligned one.
std::uint32_t secondAnchor(const ScreenPoint* p, std::uint32_t count)
{
    std::uint32_t best = 1;
    double product = -1.0;
    for (std::uint32_t i = 1; i < count; ++i) {
        const double dx = double(p[i].x) - p[0].x;
        const double dy = double(p[i].y) - p[0].y;
        // A point level with the first one in either axis scores 0 however far away it is: an
        // offset of (100, 0) loses to (3, 3), which scores 81.
        const double v = (dx * dx) * (dy * dy);
        if (v > product) {
            product = v;
            best = i;
        }
    }
    return best;
}

// Half-plane test of points against an axis: true when the two point sets
// project to disjoint intervals on (nx, ny).
bool separatedOnAxis(double nx, double ny, const ScreenPoint* a, int na, const ScreenPoint* b, int nb)
{
    // Both intervals start empty, so the first projected value sets both ends. The axis need not
    // have unit length, because both sets are scaled alike.
    double loA = std::numeric_limits<double>::infinity();
    double hiA = -loA;
    double loB = loA;
    double hiB = -loA;
    for (int i = 0; i < na; ++i) {
        const double v = nx * a[i].x + ny * a[i].y;
        loA = std::min(loA, v);
        hiA = std::max(hiA, v);
    }
    for (int i = 0; i < nb; ++i) {
        const double v = nx * b[i].x + ny * b[i].y;
        loB = std::min(loB, v);
        hiB = std::max(hiB, v);
    }
    // Strict comparisons: intervals that share just an end, such as [0, 2] and [2, 5], are not
    // separated, in keeping with the rectangle's inclusive bounds.
    return hiA < loB || hiB < loA;
}

// True when a normal of one of the hull's edges separates the hull from
// the other point set.
bool hullEdgeSeparates(const ScreenPoint* hull, int n, const ScreenPoint* other, int m)
{
    for (int i = 0; i < n; ++i) {
        const ScreenPoint a = hull[i];
        const ScreenPoint b = hull[(i + 1) % n];
        const double dx = double(b.x) - a.x;
        const double dy = double(b.y) - a.y;
        // A one-point hull wraps round to itself and yields such an edge. The function then
        // answers false, and the decision rests on the other axes the caller tests.
        if (dx == 0.0 && dy == 0.0)
            continue;
        if (separatedOnAxis(-dy, dx, hull, n, other, m))
            return true;
    }
    return false;
}

// True when the segments ab and cd cross at a point interior to both: the ends of each must lie
// strictly on opposite sides of the other. A shared end or a collinear overlap gives a zero
// product and answers false.
bool properlyCross(ScreenPoint a, ScreenPoint b, ScreenPoint c, ScreenPoint d)
{
    const double abc = cross(a, b, c);
    const double abd = cross(a, b, d);
    const double cda = cross(c, d, a);
    const double cdb = cross(c, d, b);
    return ((abc > 0.0 && abd < 0.0) || (abc < 0.0 && abd > 0.0)) &&
           ((cda > 0.0 && cdb < 0.0) || (cda < 0.0 && cdb > 0.0));
}

LassoShape::FanTriangle makeFanTriangle(ScreenPoint p0, ScreenPoint a, ScreenPoint b)
{
    LassoShape::FanTriangle t{};
    const double o = cross(p0, a, b);
    if (o == 0.0 || std::isnan(o)) {
        // Holds nothing: c = -1 fails every point.
        for (int k = 0; k < 3; ++k)
            t.c[k] = -1.0;
        return t;
    }
    // The stroke may wind either way; the sign flips all three lines together so that inside is
    // positive for both windings.
    const double s = o > 0.0 ? 1.0 : -1.0;
    const ScreenPoint from[3] = {p0, b, a};
    const ScreenPoint to[3] = {a, p0, b};
    for (int k = 0; k < 3; ++k) {
        // Each line is the cross product of its edge with the tested point. For p0 = (0,0), a =
        // (4,0), b = (0,4) the lines are 4y, 4x and 16 - 4x - 4y, so the point (1,1) gives 4, 4
        // and 8.
        t.a[k] = s * (double(from[k].y) - to[k].y);
        t.b[k] = s * (double(to[k].x) - from[k].x);
        t.c[k] = -(t.a[k] * from[k].x + t.b[k] * from[k].y);
    }
    return t;
}

// Reads the point at `index` of a strided float layout, shifted by origin.
void readPoint(const void* points, const PointLayout& layout, std::uint32_t index, const double origin[3],
               double out[3])
{
    // The index is widened before it is multiplied, so the offset is computed in size_t. The
    // floats are copied out with memcpy because the layout may place them at unaligned offsets.
    const auto* p = static_cast<const std::uint8_t*>(points) + std::size_t{index} * layout.stride;
    float c[3];
    std::memcpy(&c[0], p + layout.x, 4);
    std::memcpy(&c[1], p + layout.y, 4);
    std::memcpy(&c[2], p + layout.z, 4);
    for (int k = 0; k < 3; ++k)
        out[k] = (origin ? origin[k] : 0.0) + double(c[k]);
}

// The loop shared by both selections: writes 1 or 0 for each point, overwriting what flags held.
// Null pointers are accepted when count is 0, and a null origin counts as zero.
template <class Test>
HRESULT selectPoints(const double origin[3], const PointLayout& layout, std::uint32_t count, const void* points,
                     std::uint8_t* flags, Test&& test)
{
    if (count && (!points || !flags))
        return E_POINTER;
    for (std::uint32_t i = 0; i < count; ++i) {
        double w[3];
        readPoint(points, layout, i, origin, w);
        flags[i] = test(w) ? 1 : 0;
    }
    return S_OK;
}

// The rectangle's selection. The matrix is all zeros until init has run, so the tests mean
// something only after it has succeeded.
class RectSpatialSelectionImpl final : public ComObject<RectSpatialSelectionImpl, ISpatialSelection, ISpatialBoxTest> {
public:
    HRESULT init(const float viewProjection[16], const PickRect& rect)
    {
        if (!viewProjection)
            return E_INVALIDARG;
        // Copied, so the caller's array need not outlive this object.
        std::memcpy(matrix_, viewProjection, sizeof(matrix_));
        rect_ = rect;
        return S_OK;
    }

    HRESULT SelectPoints(const double origin[3], std::uint32_t, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t, const void* points, std::uint8_t* flags) override
    {
        // The order of the two tests matters: a failed projection leaves s unset, and the && keeps
        // it from being read.
        return selectPoints(origin, layout, count, points, flags, [this](const double w[3]) {
            ScreenPoint s;
            return projectToScreen(matrix_, w[0], w[1], w[2], s) && rect_.holds(s);
        });
    }

    bool BoxTouches(const OrientedBox& box) override { return rectTouchesBox(matrix_, rect_, box); }
    bool BoxInside(const OrientedBox& box) override { return rectContainsBox(matrix_, rect_, box); }

private:
    float matrix_[16] = {};
    PickRect rect_;
};

// The lasso's selection. init hands on the result of build, so a stroke of two points fails, while
// a longer one that simplifies to two points succeeds and selects nothing.
class LassoSpatialSelectionImpl final
    : public ComObject<LassoSpatialSelectionImpl, ISpatialSelection, ISpatialBoxTest> {
public:
    HRESULT init(const float viewProjection[16], const ScreenPoint* points, std::uint32_t count)
    {
        if (!viewProjection)
            return E_INVALIDARG;
        std::memcpy(matrix_, viewProjection, sizeof(matrix_));
        return shape_.build(points, count);
    }

    HRESULT SelectPoints(const double origin[3], std::uint32_t, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t, const void* points, std::uint8_t* flags) override
    {
        return selectPoints(origin, layout, count, points, flags,
                            [this](const double w[3]) { return shape_.holdsPosition(matrix_, w[0], w[1], w[2]); });
    }

    bool BoxTouches(const OrientedBox& box) override { return shape_.touchesBox(matrix_, box); }
    bool BoxInside(const OrientedBox& box) override { return shape_.containsBox(matrix_, box); }

private:
    float matrix_[16] = {};
    LassoShape shape_;
};

} // namespace

bool projectToScreen(const float m[16], double x, double y, double z, ScreenPoint& out)
{
    const double cx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const double cy = x * m[1] + y * m[5] + z * m[9] + m[13];
    const double cz = x * m[2] + y * m[6] + z * m[10] + m[14];
    const double cw = x * m[3] + y * m[7] + z * m[11] + m[15];
    // Tested before the division, while the sign of z is still that of the unprojected position.
    // On false, out is left as it was.
    if (!(cz >= 0.0))
        return false;
    out.x = float(cx / cw);
    out.y = float(cy / cw);
    return true;
}

bool projectBoxCorners(const float viewProjection[16], const OrientedBox& box, ScreenPoint out[8])
{
    for (int i = 0; i < 8; ++i) {
        double c[3] = {box.centre.x, box.centre.y, box.centre.z};
        for (int k = 0; k < 3; ++k) {
            // Bit k of the corner number picks the sign of axis k: corner 5, binary 101, is centre
            // + a0 - a1 + a2.
            const double s = (i >> k) & 1 ? 1.0 : -1.0;
            c[0] += s * box.axes[k].x;
            c[1] += s * box.axes[k].y;
            c[2] += s * box.axes[k].z;
        }
        if (!projectToScreen(viewProjection, c[0], c[1], c[2], out[i]))
            return false;
    }
    return true;
}

int projectedHull(const ScreenPoint* points, int count, ScreenPoint hull[8])
{
    // The clamp keeps both chosen and hull, eight entries each, within bounds.
    count = std::min(count, 8);
    if (count <= 0)
        return 0;
    int start = 0;
    for (int i = 1; i < count; ++i)
        if (points[i].x < points[start].x)
            start = i;
    bool chosen[8] = {};
    int n = 0;
    hull[n++] = points[start];
    int current = start;
    // Coming into the start from above: the first step heads down the
    // left side, and every later step turns as little as it can.
    double rx = 0.0;
    double ry = 1.0;
    for (int step = 0; step < 8; ++step) {
        int best = -1;
        double bestDot = -std::numeric_limits<double>::infinity();
        double bx = 0.0;
        double by = 0.0;
        for (int j = 0; j < count; ++j) {
            // The start is never marked as chosen, so it can be picked again from the second step
            // on; picking it closes the hull.
            if (j == current || (chosen[j] && j != start))
                continue;
            // The difference points from the candidate back to the current corner, and (rx, ry) is
            // stored the same way round. A dot product of 1 is therefore straight on: from (0,1),
            // the step to (0,0) gives (0,1) and scores 1 against the initial direction.
            const double dx = double(points[current].x) - points[j].x;
            const double dy = double(points[current].y) - points[j].y;
            const double length = std::sqrt(dx * dx + dy * dy);
            if (!(length > 0.0))
                continue;
            const double dot = (dx * rx + dy * ry) / length;
            if (dot > bestDot) {
                bestDot = dot;
                best = j;
                bx = dx / length;
                by = dy / length;
            }
        }
        // Stops when no distinct point remains, when the wrap has closed, or when the hull is
        // full. Eight steps on top of the start could otherwise write a ninth corner.
        if (best < 0 || best == start || n == 8)
            break;
        hull[n++] = points[best];
        chosen[best] = true;
        current = best;
        rx = bx;
        ry = by;
    }
    return n;
}

bool rectTouchesBox(const float viewProjection[16], const PickRect& rect, const OrientedBox& box)
{
    ScreenPoint corners[8];
    if (!projectBoxCorners(viewProjection, box, corners))
        return true;
    // A cheap early yes; only boxes with no corner in the rectangle pay for the hull.
    for (const ScreenPoint& c : corners)
        if (rect.holds(c))
            return true;
    ScreenPoint hull[8];
    const int n = projectedHull(corners, 8, hull);
    const ScreenPoint r[4] = {
        {rect.minX, rect.minY}, {rect.maxX, rect.minY}, {rect.maxX, rect.maxY}, {rect.minX, rect.maxY}};
    // The rectangle's edge normals are the two screen axes; the hull's own normals follow. Two
    // convex shapes are disjoint only if one of these separates them, so a rectangle lying wholly
    // within the box's outline is still found to touch.
    if (separatedOnAxis(1.0, 0.0, hull, n, r, 4) || separatedOnAxis(0.0, 1.0, hull, n, r, 4))
        return false;
    return !hullEdgeSeparates(hull, n, r, 4);
}

bool rectContainsBox(const float viewProjection[16], const PickRect& rect, const OrientedBox& box)
{
    ScreenPoint corners[8];
    if (!projectBoxCorners(viewProjection, box, corners))
        return false;
    // Corners are enough here: the rectangle is convex, so holding all eight means holding their
    // whole hull.
    for (const ScreenPoint& c : corners)
        if (!rect.holds(c))
            return false;
    return true;
}

std::vector<std::uint32_t> simplifyStroke(const ScreenPoint* p, std::uint32_t count, double tolerance)
{
    std::vector<std::uint32_t> kept;
    if (!p || count == 0)
        return kept;
    std::vector<std::uint8_t> keep(count, 0);
    keep[0] = 1;
    // Ranges [first, last] still to simplify; an empty one has first > last.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    if (count > 1) {
        const std::uint32_t anchor = secondAnchor(p, count);
        keep[anchor] = 1;
        double d = 0.0;
        // An anchor of 1 is next to the first point, so there is nothing between them to measure.
        if (anchor > 1) {
            const std::uint32_t f = farthestFromChord(p, 0, anchor, d);
            if (d > tolerance) {
                ranges.emplace_back(1, f);
                ranges.emplace_back(f + 1, anchor - 1);
            }
        }
        // The points after the anchor form a range of their own, whose ends are kept. Either this
        // or the anchor itself keeps the stroke's last point.
        ranges.emplace_back(anchor + 1, count - 1);
    }
    while (!ranges.empty()) {
        const auto [first, last] = ranges.back();
        ranges.pop_back();
        // Splitting next to the end of a range produces an empty one: with f = anchor - 1, the
        // second range starts at anchor and ends at anchor - 1.
        if (first > last || last >= count)
            continue;
        // Both ends of a range are kept, not just the split point. If [2, 10] splits at 6, the
        // ranges [3, 6] and [7, 9] follow and 3, 6, 7 and 9 all stay.
        keep[first] = 1;
        keep[last] = 1;
        if (last - first < 2)
            continue;
        double d = 0.0;
        const std::uint32_t f = farthestFromChord(p, first, last, d);
        // Within the tolerance nothing is pushed, which drops all points between first and last.
        if (d > tolerance) {
            ranges.emplace_back(first + 1, f);
            ranges.emplace_back(f + 1, last - 1);
        }
    }
    // The stack visits ranges out of order; collecting from the marks restores stroke order, which
    // the polygon depends on.
    for (std::uint32_t i = 0; i < count; ++i)
        if (keep[i])
            kept.push_back(i);
    return kept;
}

// With the triangle (0,0), (4,0), (0,4), the point (0,2) gives 8, 0 and 8 and is held, while (2,0)
// gives 0 on the strict first line and is refused. A NaN coordinate fails the comparisons and is
// refused too.
bool LassoShape::FanTriangle::holds(ScreenPoint p) const
{
    const double x = p.x;
    const double y = p.y;
    return a[0] * x + b[0] * y + c[0] > 0.0 && a[1] * x + b[1] * y + c[1] >= 0.0 && a[2] * x + b[2] * y + c[2] >= 0.0;
}

HRESULT LassoShape::build(const ScreenPoint* points, std::uint32_t count)
{
    if (!points || count < 3)
        return E_INVALIDARG;
    return answerOutOfMemory(
        [&]() -> HRESULT {
            polygon_.clear();
            fan_.clear();
            keys_.clear();
            tree_.clear();
            leafTriangles_.clear();
            const std::vector<std::uint32_t> kept = simplifyStroke(points, count, kLassoTolerance);
            // All the vectors are empty at this point, and the empty tree_ is what makes holds,
            // touchesBox and containsBox answer false.
            if (kept.size() < 3)
                return S_OK;
            std::size_t leftmost = 0;
            for (std::size_t i = 1; i < kept.size(); ++i)
                if (points[kept[i]].x < points[kept[leftmost]].x)
                    leftmost = i;
            polygon_.reserve(kept.size());
            // The rotation keeps the cyclic order: five kept points with the leftmost at 3 are
            // taken as 3, 4, 0, 1, 2.
            for (std::size_t i = 0; i < kept.size(); ++i)
                polygon_.push_back(points[kept[(leftmost + i) % kept.size()]]);
            const ScreenPoint p0 = polygon_[0];
            // Polygon points number two more than the triangles: fan_[t] spans polygon points t +
            // 1 and t + 2, whose keys are keys_[t] and keys_[t + 1]. growTree relies on this
            // pairing.
            for (std::size_t i = 2; i < polygon_.size(); ++i)
                fan_.push_back(makeFanTriangle(p0, polygon_[i - 1], polygon_[i]));
            // keyOf measures from polygon_[0], so the rotated polygon must be in place first.
            for (std::size_t i = 1; i < polygon_.size(); ++i)
                keys_.push_back(keyOf(polygon_[i]));
            bounds_ = {p0.x, p0.y, p0.x, p0.y};
            for (const ScreenPoint& q : polygon_) {
                bounds_.minX = std::min(bounds_.minX, q.x);
                bounds_.minY = std::min(bounds_.minY, q.y);
                bounds_.maxX = std::max(bounds_.maxX, q.x);
                bounds_.maxY = std::max(bounds_.maxY, q.y);
            }
            buildTree();
            return S_OK;
        },
        [&]() {
            polygon_.clear();
            fan_.clear();
            tree_.clear();
        });
}

// The sine of the direction from p0: with p0 at (0,0), the point (3,4) gives 0.8 and (3,-4) gives
// -0.8. A point on p0 has no direction and gets 0.
double LassoShape::keyOf(ScreenPoint p) const
{
    const double dx = double(p.x) - polygon_[0].x;
    const double dy = double(p.y) - polygon_[0].y;
    const double length = std::sqrt(dx * dx + dy * dy);
    return length > 0.0 ? dy / length : 0.0;
}

void LassoShape::buildTree()
{
    const auto [lo, hi] = std::minmax_element(keys_.begin(), keys_.end());
    std::vector<std::uint32_t> all(fan_.size());
    for (std::uint32_t t = 0; t < all.size(); ++t)
        all[t] = t;
    // Zero stands for no leaf yet, as leaves stamp with their index + 1.
    std::vector<std::uint32_t> stamps(fan_.size(), 0);
    growTree(*lo - kKeyMargin, *hi + kKeyMargin, 1, std::uint32_t(fan_.size()), all, stamps);
}

// Adds one node and, below it, its whole subtree. count is the parent's tally for this side and
// decides whether to split; candidates are the triangles that overlapped the parent, filtered
// again here.
void LassoShape::growTree(double minimum, double maximum, int depth, std::uint32_t count,
                          const std::vector<std::uint32_t>& candidates, std::vector<std::uint32_t>& stamps)
{
    // The node is addressed by index throughout, because the recursive calls append to tree_ and
    // may move its elements.
    const std::uint32_t index = std::uint32_t(tree_.size());
    tree_.push_back({});
    tree_[index].minimum = minimum;
    tree_[index].maximum = maximum;
    tree_[index].count = count;
    std::vector<std::uint32_t> overlapping;
    for (const std::uint32_t t : candidates) {
        const double k0 = std::min(keys_[t], keys_[t + 1]);
        const double k1 = std::max(keys_[t], keys_[t + 1]);
        // Inclusive at both ends, so a triangle that just meets the split line goes to both
        // children.
        if (k0 <= maximum && k1 >= minimum)
            overlapping.push_back(t);
    }
    if (depth > kTreeDepth || count < kLeafTriangles || maximum - minimum < kLeafSpan) {
        // The stamp is the leaf's index + 1, so a triangle is listed once.
        tree_[index].first = std::uint32_t(leafTriangles_.size());
        // Each overlapping triangle also brings in its successor, with which it shares a fan line.
        // An extra triangle does no harm, since it is counted only if it holds the point.
        for (const std::uint32_t t : overlapping)
            for (std::uint32_t u = t; u <= t + 1 && u < fan_.size(); ++u)
                if (stamps[u] != index + 1) {
                    // Listing a triangle twice would be wrong, not merely slow: holds flips its
                    // answer per triangle, so a second hit would cancel the first.
                    stamps[u] = index + 1;
                    leafTriangles_.push_back(u);
                }
        tree_[index].listed = std::uint32_t(leafTriangles_.size()) - tree_[index].first;
        return;
    }
    // Halves the angle rather than the sine: between 0 and 1 the split is sin 45 degrees, about
    // 0.707, not 0.5. The clamp is needed because kKeyMargin can push the ends past 1, where asin
    // gives NaN.
    const double split = std::sin(
        0.5 * (std::asin(std::clamp(minimum, -1.0, 1.0)) + std::asin(std::clamp(maximum, -1.0, 1.0))));
    std::uint32_t lowerCount = 0;
    std::uint32_t upperCount = 0;
    for (const std::uint32_t t : overlapping) {
        // A triangle across the split is tallied on both sides: keys 0.2 and 0.6 with a split of
        // 0.5 add one to each, so the two tallies can exceed the number of triangles.
        lowerCount += keys_[t] < split || keys_[t + 1] < split ? 1 : 0;
        upperCount += keys_[t] >= split || keys_[t + 1] >= split ? 1 : 0;
    }
    tree_[index].split = split;
    // The child appends itself first thing in its call, so the size taken just before is its
    // index.
    tree_[index].lower = std::uint32_t(tree_.size());
    growTree(minimum, split, depth + 1, lowerCount, overlapping, stamps);
    tree_[index].upper = std::uint32_t(tree_.size());
    growTree(split, maximum, depth + 1, upperCount, overlapping, stamps);
}

bool LassoShape::holds(ScreenPoint p) const
{
    if (tree_.empty() || !bounds_.holds(p))
        return false;
    const double key = keyOf(p);
    const TreeNode* node = &tree_[0];
    // Index 0 is the root and never a child, so a zero lower marks a leaf. Keys equal to the split
    // go up, as in growTree's tallies. A key beyond the root's range still ends in an outermost
    // leaf.
    while (node->lower)
        node = &tree_[key < node->split ? node->lower : node->upper];
    const std::uint32_t* listed = leafTriangles(*node);
    bool inside = false;
    // Parity decides: in a notch of the outline two fan triangles may hold the point, and the two
    // flips leave it outside.
    for (std::uint32_t i = 0; i < node->listed; ++i)
        inside ^= fan_[listed[i]].holds(p);
    return inside;
}

bool LassoShape::holdsPosition(const float viewProjection[16], double x, double y, double z) const
{
    ScreenPoint s;
    return projectToScreen(viewProjection, x, y, z, s) && holds(s);
}

bool LassoShape::touchesBox(const float viewProjection[16], const OrientedBox& box) const
{
    if (tree_.empty())
        return false;
    ScreenPoint corners[8];
    if (!projectBoxCorners(viewProjection, box, corners))
        return true;
    for (const ScreenPoint& c : corners)
        if (holds(c))
            return true;
    ScreenPoint hull[8];
    const int n = projectedHull(corners, 8, hull);
    const std::size_t m = polygon_.size();
    for (std::size_t i = 0; i < m; ++i) {
        // The modulo adds the closing edge from the last polygon point back to p0.
        const ScreenPoint edge[2] = {polygon_[i], polygon_[(i + 1) % m]};
        const double nx = -(double(edge[1].y) - edge[0].y);
        const double ny = double(edge[1].x) - edge[0].x;
        // The whole lasso is not convex, so each edge is tested alone against the hull. A lasso
        // drawn entirely within the box's outline is found this way, as its edges are not
        // separated from the hull.
        const bool byEdge = (nx != 0.0 || ny != 0.0) && separatedOnAxis(nx, ny, hull, n, edge, 2);
        if (!byEdge && !hullEdgeSeparates(hull, n, edge, 2))
            return true;
    }
    return false;
}

bool LassoShape::containsBox(const float viewProjection[16], const OrientedBox& box) const
{
    if (tree_.empty())
        return false;
    ScreenPoint corners[8];
    if (!projectBoxCorners(viewProjection, box, corners))
        return false;
    for (const ScreenPoint& c : corners)
        if (!holds(c))
            return false;
    ScreenPoint hull[8];
    const int n = projectedHull(corners, 8, hull);
    const std::size_t m = polygon_.size();
    // Corners alone do not settle it for a concave lasso: a notch can cut in between two held
    // corners. Such a notch crosses a hull edge, which ends in false.
    for (int h = 0; h < n; ++h)
        for (std::size_t i = 0; i < m; ++i)
            if (properlyCross(hull[h], hull[(h + 1) % n], polygon_[i], polygon_[(i + 1) % m]))
                return false;
    return true;
}

HRESULT createRectSpatialSelection(ISpatialSelection** out, const float viewProjection[16], const PickRect& rect)
{
    return createObject<ISpatialSelection, RectSpatialSelectionImpl>(out, viewProjection, rect);
}

HRESULT createLassoSpatialSelection(ISpatialSelection** out, const float viewProjection[16], const ScreenPoint* points,
                                    std::uint32_t count)
{
    return createObject<ISpatialSelection, LassoSpatialSelectionImpl>(out, viewProjection, points, count);
}

} // namespace vm
