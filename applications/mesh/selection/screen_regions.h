// The screen-space regions a 3-D view picks model vertices with: a
// rectangle and a freehand lasso, each tested against single vertices and
// against whole part boxes.
//
// Screen coordinates are those after the view-projection (a row vector
// (x, y, z, 1) times the 4 x 4 matrix, translation in elements 12..14) and
// the division by w. A position counts only when its z before the division
// is at least 0: it is in front of the camera. A NaN fails that test too.
//
// Box tests answer for a part box without reading its vertices: touches
// (some vertex may be inside; a conservative yes is allowed) and contains
// (every vertex is inside). A box with a corner behind the camera always
// touches and is never contained: the projection of such a corner is
// mirrored through the eye and says nothing about where the box's visible
// vertices fall.
//
// The shapes are immutable once built and may be read from any thread.
#pragma once

#include "applications/mesh/selection/part_selection_mask.h"

#include <cstdint>
#include <vector>

namespace vm {

struct ScreenPoint {
    float x;
    float y;
};

// Projects a position; false when it lies behind the camera.
bool projectToScreen(const float viewProjection[16], double x, double y, double z, ScreenPoint& out);

// The eight corners centre +- a0 +- a1 +- a2 of a box, projected; false
// when any of them lies behind the camera (`out` is then incomplete).
bool projectBoxCorners(const float viewProjection[16], const OrientedBox& box, ScreenPoint out[8]);

// The convex hull of up to eight points by gift wrapping, starting at the
// point of smallest x (the first on ties). Points coincident with the
// current hull corner are never chosen as the next one, so flat and point
// boxes give a short hull instead of NaN directions. Answers the number of
// hull corners written to `hull` (at most `count`, at most 8).
int projectedHull(const ScreenPoint* points, int count, ScreenPoint hull[8]);

// A screen rectangle; bounds are inclusive.
struct PickRect {
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;

    // The rectangle between two drag corners, in either order.
    static PickRect spanning(ScreenPoint a, ScreenPoint b)
    {
        return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y};
    }

    bool holds(ScreenPoint p) const { return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY; }
};

bool rectTouchesBox(const float viewProjection[16], const PickRect& rect, const OrientedBox& box);
bool rectContainsBox(const float viewProjection[16], const PickRect& rect, const OrientedBox& box);

// A lasso polygon with its point-location structure.
//
// The stroke is first simplified to 1 screen unit, then rotated so that
// its leftmost point p0 comes first. The polygon is the fan of triangles
// (p0, p(i-1), p(i)); a point is inside when an odd number of them hold it
// (even-odd, so a stroke drawn back over itself leaves the overlap out).
// A fan triangle holds a point strictly on its edge through p0 and p(i-1),
// the edge it shares with the triangle before it, and inclusively on its
// other two edges: a point on a fan line is counted once.
//
// Seen from the leftmost point every direction lies within +-90 degrees, so
// the sine of a direction orders the fan. A shallow binary tree over those
// sines leads a point to the few fan triangles near its direction.
class LassoShape {
public:
    // One fan triangle as three lines a x + b y + c, positive inside:
    // 0 through p0 and p(i-1), 1 through p0 and p(i), 2 through p(i-1)
    // and p(i). A degenerate triangle holds nothing.
    struct FanTriangle {
        double a[3];
        double b[3];
        double c[3];
        bool holds(ScreenPoint p) const;
    };

    // Keys are sines of directions from p0.
    struct TreeNode {
        double split = 0.0;
        double minimum = 0.0;
        double maximum = 0.0;
        std::uint32_t count = 0;
        // Children, or 0 for a leaf (the root is never a child).
        std::uint32_t lower = 0;
        std::uint32_t upper = 0;
        // The leaf's fan triangles in `leafTriangles_`.
        std::uint32_t first = 0;
        std::uint32_t listed = 0;
    };

    // E_INVALIDARG without points or for fewer than three; E_OUTOFMEMORY.
    // A stroke that simplifies to fewer than three points builds a shape
    // that holds nothing.
    HRESULT build(const ScreenPoint* points, std::uint32_t count);

    // The screen point's even-odd test.
    bool holds(ScreenPoint p) const;
    // Projects first; false behind the camera.
    bool holdsPosition(const float viewProjection[16], double x, double y, double z) const;

    bool touchesBox(const float viewProjection[16], const OrientedBox& box) const;
    bool containsBox(const float viewProjection[16], const OrientedBox& box) const;

    const std::vector<ScreenPoint>& polygon() const { return polygon_; }
    const std::vector<FanTriangle>& fan() const { return fan_; }
    const std::vector<TreeNode>& tree() const { return tree_; }
    // The leaf's triangles, for the tree's own checks.
    const std::uint32_t* leafTriangles(const TreeNode& leaf) const { return leafTriangles_.data() + leaf.first; }

private:
    double keyOf(ScreenPoint p) const;
    void buildTree();
    void growTree(double minimum, double maximum, int depth, std::uint32_t count,
                  const std::vector<std::uint32_t>& candidates, std::vector<std::uint32_t>& stamps);

    std::vector<ScreenPoint> polygon_;
    std::vector<FanTriangle> fan_;
    // keys_[i] for polygon point i + 1.
    std::vector<double> keys_;
    std::vector<TreeNode> tree_;
    std::vector<std::uint32_t> leafTriangles_;
    PickRect bounds_;
};

// The stroke's simplification to `tolerance` screen units: the indices of
// the kept points in order. Runs on an explicit stack, so long strokes do
// not deepen the call stack.
std::vector<std::uint32_t> simplifyStroke(const ScreenPoint* points, std::uint32_t count, double tolerance);

// Spatial selections (both ISpatialSelection and ISpatialBoxTest) of a
// rectangle and of a lasso seen through `viewProjection`; points are tested
// at origin + point. The lasso answers buildLasso's failures.
HRESULT createRectSpatialSelection(ISpatialSelection** out, const float viewProjection[16], const PickRect& rect);
HRESULT createLassoSpatialSelection(ISpatialSelection** out, const float viewProjection[16], const ScreenPoint* points,
                                    std::uint32_t count);

} // namespace vm
