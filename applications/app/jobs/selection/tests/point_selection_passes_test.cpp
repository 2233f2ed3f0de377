// The tie-point tools' geometry against a brute-force reference: the
// rectangle (edges included, points behind the camera never), the lasso by
// the even-odd rule with its half-open fan triangles (a point on a fan line
// counted once), the incremental folding and the box skipping.
#include "applications/app/jobs/selection/point_selection_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

namespace vm {
namespace {

// An octree over `points` (reordered): cells split at their centre down to
// `depth` levels, empty cells left out, boxes the cells themselves.
class TestOctree {
public:
    // Takes the points by value because the build reorders them in place. The box must enclose
    // them: a point outside it would still be sorted into an octant, but no cell box would contain
    // it, so a pass that skips by box could miss it.
    TestOctree(std::vector<IndexedPoint> points, const float min[3], const float max[3], int depth)
        : points_(std::move(points))
    {
        root_ = build(0, std::uint32_t(points_.size()), min, max, depth);
    }
    // Hands out pointers into this object's own storage, so the tree must outlive the returned
    // view.
    PointCloudData data() const { return {root_, std::uint32_t(points_.size()), points_.data()}; }
    const std::vector<IndexedPoint>& points() const { return points_; }

private:
    // Builds the node for the points in [first, end) and recurses into its octants. A call
    // reorders points only inside its own range, so the ranges already given to siblings and
    // parents stay valid.
    OctreeNode* build(std::uint32_t first, std::uint32_t end, const float min[3], const float max[3], int depth)
    {
        // The deque matters here: its emplace_back leaves references to earlier elements valid,
        // while a vector could move `node` away as the recursion appends its children.
        OctreeNode& node = nodes_.emplace_back();
        std::copy(min, min + 3, node.min);
        std::copy(max, max + 3, node.max);
        node.first = first;
        node.count = end - first;
        // Only the depth decides what is a leaf, so a leaf may hold many points; depth 0 makes the
        // root itself the single leaf.
        node.leaf = depth == 0;
        std::fill(std::begin(node.children), std::end(node.children), nullptr);
        if (node.leaf)
            return &node;
        float mid[3];
        for (int k = 0; k < 3; ++k)
            mid[k] = 0.5f * (min[k] + max[k]);
        // Bit 0 is x, bit 1 y, bit 2 z, and a point on a centre plane goes to the upper half. With
        // the centre at 0, (1, -2, 3) gives 1 | 0 | 4 = 5.
        auto octant = [&](const IndexedPoint& p) {
            return int(p.x >= mid[0]) | int(p.y >= mid[1]) << 1 | int(p.z >= mid[2]) << 2;
        };
        // Sorting by octant makes a child's points one contiguous run, which first and count can
        // then describe.
        std::stable_sort(points_.begin() + first, points_.begin() + end,
                         [&](const IndexedPoint& a, const IndexedPoint& b) { return octant(a) < octant(b); });
        std::uint32_t at = first;
        for (int c = 0; c < 8; ++c) {
            std::uint32_t stop = at;
            while (stop < end && octant(points_[stop]) == c)
                ++stop;
            // An octant without points keeps its null child pointer.
            if (stop == at)
                continue;
            float cmin[3], cmax[3];
            for (int k = 0; k < 3; ++k) {
                // Reads the octant number back into a box: c = 5 takes the upper half in x and z
                // and the lower half in y, matching the bits `octant` sets.
                const bool upper = (c >> k) & 1;
                cmin[k] = upper ? mid[k] : min[k];
                cmax[k] = upper ? max[k] : mid[k];
            }
            node.children[c] = build(at, stop, cmin, cmax, depth - 1);
            at = stop;
        }
        return &node;
    }

    std::vector<IndexedPoint> points_;
    std::deque<OctreeNode> nodes_;
    OctreeNode* root_ = nullptr;
};

// An affine view: pixels x = 20 x + 3 y, y = -4 x + 18 y, depth z, w 1.
constexpr float kAffine[16] = {20, -4, 0, 0, 3, 18, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// With this matrix a point's x and y are its pixels and z its depth, so the tests below can be
// read straight from the coordinates.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Must agree with kAffine, which is stored by columns; the brute-force reference relies on it. For
// example (1, 2) lands at 20 + 6 = 26 and -4 + 36 = 32.
SelectionPoint viewOf(const IndexedPoint& p) { return {20 * p.x + 3 * p.y, -4 * p.x + 18 * p.y}; }

// The ids are offset from the input positions, which helps a mix-up of index and id to show in the
// comparisons.
std::vector<IndexedPoint> randomPoints(std::mt19937& random, int count)
{
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::vector<IndexedPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({coordinate(random), coordinate(random), coordinate(random), std::uint32_t(1000 + i)});
    return points;
}

// Candidates are indices into the reordered points, so they are compared by id. Duplicates are
// kept, so a point reported twice fails the comparison.
std::vector<std::uint32_t> idsOf(const TestOctree& tree, std::vector<std::uint32_t> candidates)
{
    for (std::uint32_t& c : candidates)
        c = tree.points()[c].id;
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

// The same range randomPoints draws from, so the root box encloses the generated points.
const float kCubeMin[3] = {-10, -10, -10};
const float kCubeMax[3] = {10, 10, 10};

TEST(PointRectPass, MatchesBruteForceWithEdgesIncludedAndNothingBehind)
{
    std::mt19937 random(7);
    // Three levels give up to 512 leaves for 3000 points, so the rectangles meet boxes that lie
    // inside, outside and across their edges.
    const TestOctree tree(randomPoints(random, 3000), kCubeMin, kCubeMax, 3);
    std::uniform_real_distribution<float> corner(-200.0f, 200.0f);
    for (int round = 0; round < 40; ++round) {
        float a = corner(random), b = corner(random), c = corner(random), d = corner(random);
        const float rect[4] = {std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
        std::vector<std::uint32_t> expected;
        for (const IndexedPoint& p : tree.points()) {
            const SelectionPoint v = viewOf(p);
            // kAffine leaves w at 1 and depth at z, so the sign of z alone tells whether a point
            // is behind the camera.
            if (p.z >= 0 && rect[0] <= v.x && v.x <= rect[2] && rect[1] <= v.y && v.y <= rect[3])
                expected.push_back(p.id);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint32_t> candidates;
        ASSERT_EQ(S_OK, collectRectPoints(candidates, tree.data(), kAffine, rect));
        EXPECT_EQ(expected, idsOf(tree, candidates)) << "round " << round;
    }
}

TEST(PointRectPass, TakesPointsOnTheEdgesAndOnAZeroWidthColumn)
{
    // One leaf whose box straddles the rectangle, points on each edge.
    const std::vector<IndexedPoint> points = {{2, 2, 1, 1}, {4, 3, 1, 2},     {3, 2, 1, 3},     {3, 4, 1, 4},
                                              {3, 3, 1, 5}, {4.01f, 3, 1, 6}, {3, 3, -0.01f, 7}};
    // The box reaches to z = -1 so that it is not behind the camera as a whole; point 7 at z =
    // -0.01 has to be rejected by itself, as has point 6, only 0.01 past the right edge.
    const float min[3] = {0, 0, -1}, max[3] = {8, 8, 1};
    const TestOctree tree(points, min, max, 0);
    std::vector<std::uint32_t> candidates;
    const float rect[4] = {2, 2, 4, 4};
    ASSERT_EQ(S_OK, collectRectPoints(candidates, tree.data(), kIdentity, rect));
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4, 5}), idsOf(tree, candidates));
    const float column[4] = {3, 0, 3, 8};
    // The vector still holds the five candidates of the first call, so the three expected ids also
    // show that a call replaces the old contents.
    ASSERT_EQ(S_OK, collectRectPoints(candidates, tree.data(), kIdentity, column));
    EXPECT_EQ((std::vector<std::uint32_t>{3, 4, 5}), idsOf(tree, candidates));
}

TEST(PointRectPass, SkipsBoxesBehindTheCameraOrBeyondOneSide)
{
    // A node whose range lies beyond the points would be refused: the
    // answer S_OK shows these boxes were never opened.
    OctreeNode behind{{0, 0, -5}, {1, 1, -4}, {}, 0, 99, true};
    OctreeNode beside{{5, 5, 1}, {6, 6, 2}, {}, 0, 99, true};
    // The root's box spans both children, so the walk gets past it and has to decide on the
    // children separately.
    OctreeNode root{{0, 0, -5}, {6, 6, 2}, {&behind, &beside}, 0, 0, false};
    const IndexedPoint none{};
    const PointCloudData cloud{&root, 1, &none};
    std::vector<std::uint32_t> candidates;
    const float rect[4] = {0, 0, 2, 2};
    EXPECT_EQ(S_OK, collectRectPoints(candidates, cloud, kIdentity, rect));
    EXPECT_TRUE(candidates.empty());
    // The counterpart: this rectangle reaches the box at 5 to 6, whose range of 99 points exceeds
    // the cloud's single one, so the call is refused. Without it, the S_OK above would not prove
    // that the range is checked.
    const float wide[4] = {0, 0, 10, 10};
    EXPECT_EQ(E_INVALIDARG, collectRectPoints(candidates, cloud, kIdentity, wide));
}

// Even-odd by ray crossing, and the distance to the nearest lasso edge or
// fan line (points too near one are left out of the comparison).
bool insideEvenOdd(const std::vector<SelectionPoint>& polygon, SelectionPoint p)
{
    bool inside = false;
    // j trails i by one and starts at the last vertex, which brings in the closing edge.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const SelectionPoint a = polygon[i], b = polygon[j];
        // The strict comparison on both ends counts a vertex level with p for one side only, and
        // it skips horizontal edges, so the division never meets a zero height. For (5, 5) in a
        // square from 0 to 10, the edge at x = 10 toggles and the one at x = 0 does not, leaving
        // it inside.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

double segmentDistance(SelectionPoint a, SelectionPoint b, SelectionPoint p)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    // `length` is the squared length. Coinciding ends give t = 0, hence the distance to a, instead
    // of a division by zero.
    double t = length > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

bool nearALine(const std::vector<SelectionPoint>& polygon, SelectionPoint p)
{
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        if (segmentDistance(polygon[i], polygon[(i + 1) % polygon.size()], p) < 0.05)
            return true;
        // Fan lines run from vertex 0, the anchor, to the other vertices; for i = 0 this is the
        // distance to the anchor itself.
        if (segmentDistance(polygon[0], polygon[i], p) < 0.05)
            return true;
    }
    return false;
}

// Folds growing prefixes of the polygon into one state, as if the lasso were being drawn, and
// returns the sorted ids selected at the end.
std::vector<std::uint32_t> foldAll(const TestOctree& tree, const std::vector<SelectionPoint>& polygon,
                                   const float* matrix, std::uint32_t step)
{
    LassoFoldState state;
    // The marks must be sized to the cloud first; a fold with a state of another size is refused,
    // as the last test checks.
    EXPECT_EQ(S_OK, resetLassoMarksFor(state, tree.data().count));
    auto read = [&](std::uint32_t i, SelectionPoint& out) {
        out = polygon[i];
        return i < polygon.size();
    };
    // The bound of size + step guarantees a final call with the whole polygon: 8 vertices with
    // step 4 give counts of 3, 7 and 11, the last cut to 8.
    for (std::uint32_t count = 3; count < polygon.size() + step; count += step)
        EXPECT_EQ(S_OK,
                  foldLassoPolygon(state, tree.data(), matrix, std::min<std::uint32_t>(count, polygon.size()), read));
    for (std::uint32_t index = 0; index < tree.data().count; ++index) {
        const bool listed = std::find(state.candidates.begin(), state.candidates.end(), index) !=
                            state.candidates.end();
        // The list and the marks must agree after folding: a listed point carries exactly
        // kMarkCandidate, and the others have no bits left over.
        EXPECT_EQ(listed ? kMarkCandidate : 0, state.marks[index]) << "mark of point " << index;
    }
    return idsOf(tree, state.candidates);
}

TEST(PointLassoPass, MatchesEvenOddRuleOnRandomAndSelfCrossingLassos)
{
    std::mt19937 random(11);
    const TestOctree tree(randomPoints(random, 2000), kCubeMin, kCubeMax, 3);
    std::uniform_real_distribution<float> vertex(-220.0f, 220.0f);
    for (int round = 0; round < 30; ++round) {
        std::vector<SelectionPoint> polygon;
        // Cycles through 3 to 11 vertices; random order makes many of the larger lassos cross
        // themselves.
        const int vertices = 3 + round % 9;
        for (int i = 0; i < vertices; ++i)
            polygon.push_back({vertex(random), vertex(random)});
        std::vector<std::uint32_t> expected, nearOnes;
        for (const IndexedPoint& p : tree.points()) {
            // Tested before the nearness check, so a point behind the camera is not excused by
            // lying near a line and fails the test if selected.
            if (p.z < 0)
                continue;
            if (nearALine(polygon, viewOf(p)))
                nearOnes.push_back(p.id);
            else if (insideEvenOdd(polygon, viewOf(p)))
                expected.push_back(p.id);
        }
        std::sort(expected.begin(), expected.end());
        // One vertex at a time, four at a time, and the first three followed by all the rest: the
        // grouping must not change the result.
        for (std::uint32_t step : {1u, 4u, 100u}) {
            std::vector<std::uint32_t> got = foldAll(tree, polygon, kAffine, step);
            got.erase(std::remove_if(got.begin(), got.end(),
                                     [&](std::uint32_t id) {
                                         return std::find(nearOnes.begin(), nearOnes.end(), id) != nearOnes.end();
                                     }),
                      got.end());
            EXPECT_EQ(expected, got) << "round " << round << " step " << step;
        }
    }
}

TEST(PointLassoPass, CountsAPointOnAFanLineOnce)
{
    // The square's diagonal from the anchor is the line the two fan
    // triangles share; points on it lie inside the lasso.
    const std::vector<IndexedPoint> points = {{5, 5, 1, 1}, {2, 2, 1, 2}, {5, 2, 1, 3}, {12, 12, 1, 4}};
    const float min[3] = {0, 0, 0}, max[3] = {16, 16, 2};
    const TestOctree tree(points, min, max, 1);
    const std::vector<SelectionPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), foldAll(tree, square, kIdentity, 1));
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), foldAll(tree, square, kIdentity, 10));
}

TEST(PointLassoPass, ALoopWoundTwiceSelectsNothingAndAFigureEightBothLoops)
{
    const std::vector<IndexedPoint> points = {{5, 5, 1, 1}, {25, 5, 1, 2}, {15, 8, 1, 3}, {15, 20, 1, 4}};
    const float min[3] = {0, 0, 0}, max[3] = {32, 32, 2};
    const TestOctree tree(points, min, max, 2);
    // An outer loop from 0 to 10 followed by an inner one from 1 to 9 in the same direction: (5,
    // 5) is enclosed twice, which is even and so outside.
    const std::vector<SelectionPoint> twice = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1}, {9, 1}, {9, 9}, {1, 9}};
    EXPECT_TRUE(foldAll(tree, twice, kIdentity, 1).empty());
    // The strokes cross at (15, 5), and the two loops wind in opposite directions, which the
    // parity ignores. Point 3 at (15, 8) sits in the notch above the crossing: at that height the
    // left loop ends at x = 12 and the right one begins at 18.
    const std::vector<SelectionPoint> eight = {{0, 0},  {10, 0}, {20, 10}, {30, 10},
                                               {30, 0}, {20, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2}), foldAll(tree, eight, kIdentity, 1));
}

TEST(PointLassoPass, FewerThanThreeVerticesAndPointsBehindSelectNothing)
{
    // Perspective: w = z, depth z - 1; the last point is behind the camera.
    const float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
    // Point 1 projects to (2/2, 2/2) = (1, 1) at positive depth. Point 2 projects to (2, 2), also
    // within the triangle, so only its depth of 0.5 - 1 = -0.5 keeps it out.
    const std::vector<IndexedPoint> points = {{2, 2, 2, 1}, {1, 1, 0.5f, 2}};
    const float min[3] = {0, 0, 0}, max[3] = {4, 4, 4};
    const TestOctree tree(points, min, max, 1);
    const std::vector<SelectionPoint> triangle = {{0, 0}, {10, 0}, {0, 10}};
    EXPECT_EQ((std::vector<std::uint32_t>{1}), foldAll(tree, triangle, perspective, 1));
    LassoFoldState state;
    ASSERT_EQ(S_OK, resetLassoMarksFor(state, 2));
    auto read = [&](std::uint32_t i, SelectionPoint& out) {
        out = triangle[i];
        return true;
    };
    // Two vertices form no triangle; that is accepted as an empty result, not an error.
    EXPECT_EQ(S_OK, foldLassoPolygon(state, tree.data(), perspective, 2, read));
    EXPECT_TRUE(state.candidates.empty());
    // Never reset, so its marks do not cover the two points. Three vertices are passed to make the
    // state the only reason for the refusal.
    LassoFoldState mismatched;
    EXPECT_EQ(E_INVALIDARG, foldLassoPolygon(mismatched, tree.data(), perspective, 3, read));
}

} // namespace
} // namespace vm
