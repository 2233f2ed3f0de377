/*
 * Finds the cloud points that a lasso or rectangle covers in the view, by walking the octree with
 * one matrix from cloud coordinates to pixels. Each shape supplies an outside test that discards
 * whole boxes, an inside test for single points and a callback that takes the hits. A rectangle is
 * collected afresh, while a lasso is built up triangle by triangle in LassoFoldState, whose marks
 * keep the parity of cover per point. dropEvenCovered has to run before that candidate list is
 * read. Nothing here locks; callers guard the state they pass in.
 */
#include "applications/app/jobs/selection/point_selection_passes.h"

#include "applications/core/base/out_of_memory.h"

#include <utility>

namespace vm {

namespace {

// The view position of a point in front of the camera; false behind it
// (a NaN depth counts as behind).
bool projectToView(const float m[16], float x, float y, float z, float& sx, float& sy)
{
    const float depth = x * m[2] + y * m[6] + z * m[10] + m[14];
    if (!(depth >= 0.0f))
        return false;
    const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
    sx = (x * m[0] + y * m[4] + z * m[8] + m[12]) / w;
    sy = (x * m[1] + y * m[5] + z * m[9] + m[13]) / w;
    return true;
}

// Skip drops the box with everything in it, Full scans the node's own range without visiting
// children, and Partial descends unless the node is a leaf.
enum class BoxCover { Skip, Full, Partial };

// `outside(x, y)` answers one bit per side the view position lies beyond,
// `inside(x, y)` whether a point there is taken. Corners behind the camera
// are not judged; the box is skipped when no corner is in front or all the
// judged ones lie beyond one same side.
template <class Outside, class Inside>
BoxCover classifyBox(const OctreeNode& node, const float m[16], Outside& outside, Inside& inside)
{
    // Starts with all bits set and keeps those shared by the judged corners. Corners answering 1
    // and 3 leave 1, so the box is skipped; 1 and 4 leave 0, so it is not.
    std::uint32_t common = ~0u;
    bool anyFront = false;
    bool allTaken = true;
    for (int c = 0; c < 8; ++c) {
        // The three bits of c pick the corner: 5 means max x, min y, max z.
        const float x = (c & 1) ? node.max[0] : node.min[0];
        const float y = (c & 2) ? node.max[1] : node.min[1];
        const float z = (c & 4) ? node.max[2] : node.min[2];
        float sx = 0.0f, sy = 0.0f;
        if (!projectToView(m, x, y, z, sx, sy)) {
            // A box that reaches behind the camera cannot count as Full.
            allTaken = false;
            continue;
        }
        anyFront = true;
        common &= outside(sx, sy);
        allTaken = allTaken && inside(sx, sy);
    }
    if (!anyFront || common)
        return BoxCover::Skip;
    return allTaken ? BoxCover::Full : BoxCover::Partial;
}

// Hands `take` the index of every point of the octree under `node` whose
// view position `inside` accepts. A node whose range lies beyond the
// point array is refused.
template <class Outside, class Inside, class Take>
HRESULT descendOctree(const OctreeNode* node, const PointCloudData& cloud, const float m[16], Outside& outside,
                      Inside& inside, Take& take)
{
    const BoxCover cover = classifyBox(*node, m, outside, inside);
    if (cover == BoxCover::Skip)
        return S_OK;
    // A Full inner node falls through to the scan below, which relies on its range spanning the
    // points of its children.
    if (cover == BoxCover::Partial && !node->leaf) {
        for (const OctreeNode* child : node->children)
            if (child)
                VM_RETURN_IF_FAILED(descendOctree(child, cloud, m, outside, inside, take));
        return S_OK;
    }
    // Written as a subtraction because first + count can wrap. With 100 points, first 90 and count
    // 4294967290 the sum would be 84, yet the count exceeds the 10 points left and the node is
    // refused.
    if (node->first > cloud.count || node->count > cloud.count - node->first)
        return E_INVALIDARG;
    const std::uint32_t end = node->first + node->count;
    for (std::uint32_t i = node->first; i < end; ++i) {
        const IndexedPoint& point = cloud.points[i];
        float sx = 0.0f, sy = 0.0f;
        // Points are tested one by one even in a Full box; that verdict saves just the descent.
        if (projectToView(m, point.x, point.y, point.z, sx, sy) && inside(sx, sy))
            take(i);
    }
    return S_OK;
}

template <class Outside, class Inside, class Take>
HRESULT visitCloud(const PointCloudData& cloud, const float m[16], Outside& outside, Inside& inside, Take& take)
{
    if (!cloud.root)
        return S_OK;
    if (cloud.count && !cloud.points)
        return E_INVALIDARG;
    // The take callbacks grow vectors, so an allocation failure can surface deep in the recursion.
    // Hits taken before a failure stay in the caller's list.
    return answerOutOfMemory([&] { return descendOctree(cloud.root, cloud, m, outside, inside, take); });
}

} // namespace

HRESULT resetLassoMarksFor(LassoFoldState& state, std::uint32_t pointCount)
{
    if (state.marks.size() == pointCount)
        return S_OK;
    return answerOutOfMemory([&] {
        // Built aside first, so a failed allocation leaves the old state whole.
        std::vector<std::uint8_t> marks(pointCount, 0);
        state.marks = std::move(marks);
        state.candidates.clear();
        state.processed = 2;
        return S_OK;
    });
}

FanTriangle makeFanTriangle(SelectionPoint anchor, SelectionPoint a, SelectionPoint b)
{
    FanTriangle t;
    t.p[0] = anchor.y - a.y;
    t.q[0] = a.x - anchor.x;
    t.p[1] = b.y - anchor.y;
    t.q[1] = anchor.x - b.x;
    t.p[2] = a.y - b.y;
    t.q[2] = b.x - a.x;
    const float orientation = t.p[1] * t.q[0] - t.q[1] * t.p[0];
    // The corners lie on one line, so there is no area to cover and the triangle is returned
    // without being marked valid.
    if (orientation == 0.0f)
        return t;
    if (orientation < 0.0f)
        for (int k = 0; k < 3; ++k) {
            t.p[k] = -t.p[k];
            t.q[k] = -t.q[k];
        }
    // Computed after the flip so that r takes the same sign. The anchor lies on the first two
    // edges and a on the third.
    t.r[0] = -(anchor.y * t.q[0] + anchor.x * t.p[0]);
    t.r[1] = -(anchor.y * t.q[1] + anchor.x * t.p[1]);
    t.r[2] = -(a.y * t.q[2] + a.x * t.p[2]);
    t.valid = true;
    return t;
}

HRESULT coverTriangle(LassoFoldState& state, const PointCloudData& cloud, const float projection[16],
                      const FanTriangle& t)
{
    auto line = [&t](int k, float x, float y) { return t.p[k] * x + t.q[k] * y + t.r[k]; };
    auto outside = [&](float x, float y) {
        return std::uint32_t(line(0, x, y) <= 0.0f) | std::uint32_t(line(1, x, y) < 0.0f) << 1 |
               std::uint32_t(line(2, x, y) < 0.0f) << 2;
    };
    auto inside = [&](float x, float y) {
        // The anchor-a edge is excluded and the anchor-b edge included. When b of one triangle is
        // a of the next, a point exactly on the shared edge therefore counts for one of them, not
        // both.
        return line(0, x, y) > 0.0f && line(1, x, y) >= 0.0f && line(2, x, y) >= 0.0f;
    };
    auto take = [&state](std::uint32_t index) {
        std::uint8_t& mark = state.marks[index];
        if (mark & kMarkCandidate) {
            // Second cover sets the bit, third clears it, and so on; a point covered an odd number
            // of times is inside the lasso.
            mark ^= kMarkEvenCover;
            return;
        }
        // Appended before the mark is set, so if the append throws, list and marks still agree.
        state.candidates.push_back(index);
        mark = kMarkCandidate;
    };
    return visitCloud(cloud, projection, outside, inside, take);
}

void dropEvenCovered(LassoFoldState& state)
{
    std::vector<std::uint32_t>& list = state.candidates;
    std::size_t i = 0;
    while (i < list.size()) {
        std::uint8_t& mark = state.marks[list[i]];
        if (!(mark & kMarkEvenCover)) {
            ++i;
            continue;
        }
        // Cleared entirely, so that a later triangle can add the point again.
        mark = 0;
        // The last entry fills the gap and i stays put, because that entry has not been tested
        // yet: {7, 3, 9} with 7 evenly covered becomes {9, 3}. The order of the list is not kept.
        list[i] = list.back();
        list.pop_back();
    }
}

HRESULT collectRectPoints(std::vector<std::uint32_t>& candidates, const PointCloudData& cloud,
                          const float projection[16], const float rect[4])
{
    candidates.clear();
    // The corners must come in order; with x0 > x1 or y0 > y1 the inside test accepts no point.
    const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    auto outside = [&](float x, float y) {
        return std::uint32_t(x <= x0) | std::uint32_t(y <= y0) << 1 | std::uint32_t(x1 < x) << 2 |
               std::uint32_t(y1 < y) << 3;
    };
    auto inside = [&](float x, float y) { return x0 <= x && x <= x1 && y0 <= y && y <= y1; };
    auto take = [&candidates](std::uint32_t index) { candidates.push_back(index); };
    return visitCloud(cloud, projection, outside, inside, take);
}

} // namespace vm
