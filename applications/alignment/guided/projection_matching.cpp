/*
 * Finds, for one component, points whose projection into a camera lands near a feature with a
 * similar descriptor, and turns the mutual best pairs into correspondences.
 * matchComponentAgainstPoints gathers points and cameras, builds the octree and passes both to
 * matchImagesInBatches, whose threads take one camera at a time through matchCameraAgainstPoints.
 * That method fills the thread's ProjectionMatchState with pose, camera centres and feature grid
 * before it culls the octree, because the projection reads them. An index into the point array is
 * also the index of the point's match record, so the array must keep its order once the octree is
 * built. Linking runs between batches, triangulation after the last one.
 */
#include "applications/alignment/guided/projection_matching.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/guided/guided_matching.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/alignment/tracks/point_batches.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace vm {

namespace {

constexpr double kSmallestSplitExtent = 1e-8;
// Stands in for the deepest point when no feature of the camera observes a usable one; after the
// factor in fillFeatureGrid the far plane then lies at 1.5e10.
constexpr double kFarWithoutDepth = 1e10;

// Positions are homogeneous. With W = 0 the division gives an infinity or a NaN, and
// hasFinitePosition turns both away.
double coordinate(const SfmPoint* p, int axis) { return p->position[axis] / p->position[3]; }

bool hasFinitePosition(const SfmPoint* p)
{
    return std::isfinite(coordinate(p, 0)) && std::isfinite(coordinate(p, 1)) && std::isfinite(coordinate(p, 2));
}

// Recursive step of buildPointOctree. The box is the tight box around the node's own points, not
// an eighth of the parent's box, so a child can be much smaller than its octant. Nodes belong to
// the pool; after a failure the nodes taken so far stay there.
HRESULT buildNode(OctreeNodePool& pool, OctreePointArray& points, std::uint32_t first, std::uint32_t count,
                  PointOctreeNode** out)
{
    PointOctreeNode* node = nullptr;
    VM_RETURN_IF_FAILED(pool.takeNextSlot(&node));
    // Clearing the slot leaves all eight children null, which is how an empty octant is told from
    // a filled one.
    std::memset(static_cast<void*>(node), 0, sizeof *node);
    double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t i = 0; i < count; ++i) {
        const SfmPoint* p = points[first + i];
        for (int k = 0; k < 3; ++k) {
            const double v = coordinate(p, k);
            // The first point sets both bounds. Otherwise the initial zeros would stretch the box
            // to the world origin.
            if (i == 0 || v < lo[k])
                lo[k] = v;
            if (i == 0 || v > hi[k])
                hi[k] = v;
        }
    }
    for (int k = 0; k < 3; ++k) {
        node->centre[k] = (lo[k] + hi[k]) * 0.5;
        node->halfExtent[k] = (hi[k] - lo[k]) * 0.5;
    }
    node->first = first;
    node->count = count;
    // A node starts as a leaf and loses the mark only when a useful split is certain, so the early
    // returns below leave a complete node.
    node->leaf = 1;
    *out = node;
    // The smallest of the three extents decides. 20000 points lying exactly in a plane of constant
    // z have halfExtent[2] = 0 and stay one leaf, whatever their number.
    const double smallest = std::min(node->halfExtent[0], std::min(node->halfExtent[1], node->halfExtent[2]));
    if (count <= kOctreeLeafPoints || !(smallest > kSmallestSplitExtent))
        return S_OK;

    // Octant k = 4 x + 2 y + z: the lower part of each split keeps its place.
    std::uint32_t start[8], size[8];
    // The range is split by x, then each half by y, then each quarter by z. Each partition moves
    // points only within its own sub-range, so the earlier separations survive. With first = 0,
    // count = 10 and xLow = 6 the x halves are 0..5 and 6..9, and octant 4 starts at 6.
    const std::uint32_t xLow = partitionPoints(points, first, count, 0, node->centre[0]);
    const std::uint32_t xStart[2] = {first, first + xLow}, xSize[2] = {xLow, count - xLow};
    for (int x = 0; x < 2; ++x) {
        const std::uint32_t yLow = partitionPointsByY(points, xStart[x], xSize[x], node->centre[1]);
        const std::uint32_t yStart[2] = {xStart[x], xStart[x] + yLow}, ySize[2] = {yLow, xSize[x] - yLow};
        for (int y = 0; y < 2; ++y) {
            const std::uint32_t zLow = partitionPointsByZ(points, yStart[y], ySize[y], node->centre[2]);
            const int k = 4 * x + 2 * y;
            start[k] = yStart[y];
            size[k] = zLow;
            start[k + 1] = yStart[y] + zLow;
            size[k + 1] = ySize[y] - zLow;
        }
    }
    // A split that leaves every point on one side (a centre that rounds onto
    // the box's edge, or a box made infinite by a point at infinity) would
    // repeat this node for ever.
    for (int k = 0; k < 8; ++k)
        if (size[k] == count)
            return S_OK;
    node->leaf = 0;
    // The children's ranges together make up the parent's range, so a parent can still be read as
    // one run of points.
    for (int k = 0; k < 8; ++k)
        if (size[k] > 0)
            VM_RETURN_IF_FAILED(buildNode(pool, points, start[k], size[k], &node->children[k]));
    return S_OK;
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Camera coordinates of X through the state's [R | t] (stored by columns).
void toCamera(const ProjectionMatchState& s, const float X[3], float c[3])
{
    const float* m = s.pose;
    for (int r = 0; r < 3; ++r)
        c[r] = m[r] * X[0] + m[4 + r] * X[1] + m[8 + r] * X[2] + m[12 + r];
}

// Returns false for coincident or non-finite positions; u then holds the unnormalised difference
// and must not be used.
bool unitDirection(const float from[3], const float to[3], float u[3])
{
    for (int k = 0; k < 3; ++k)
        u[k] = to[k] - from[k];
    const float n = std::sqrt(dot3(u, u));
    if (!(n > 0.0f) || !std::isfinite(n))
        return false;
    for (int k = 0; k < 3; ++k)
        u[k] /= n;
    return true;
}

// Keeps the smallest distance that lost at this feature. The current best enters only when a
// closer point displaces it, and minDistance is not reset here between passes.
void lowerBound(SfmFeature& feature, std::uint32_t value)
{
    if (value < feature.minDistance)
        feature.minDistance = value;
}

// The descriptor of the point's observation seen from the direction closest
// to the state's camera's, or null when none is within 60 degrees.
const std::uint8_t* representativeDescriptor(const ProjectionMatchState& s, const SfmPoint* point,
                                             const float ownCentre[3], const float X[3])
{
    const SfmCamera& camera = *s.camera;
    float u[3];
    if (!unitDirection(ownCentre, X, u))
        return nullptr;
    const std::uint8_t* representative = nullptr;
    // The cosine of 60 degrees serves as the starting best, so a direction has to be strictly
    // closer than that to be taken at all.
    float bestCosine = 0.5f;
    for (const PointObservationNode* o = point->observations; o; o = o->next) {
        const SfmFeature* feature = o->feature;
        // An observation in the camera being matched is passed over, so the descriptor comes from
        // another image.
        if (!feature || !feature->descriptor || !feature->camera || feature->camera == &camera)
            continue;
        const std::uint32_t other = feature->camera->cameraIndex;
        // The bound check comes first because the table is read with this index. A w of 0 marks a
        // camera whose centre was not loaded.
        if (other >= s.centreCount || s.centres.data()[other].w == 0.0f)
            continue;
        const CameraCentreF& oc = s.centres.data()[other];
        const float from[3] = {oc.x, oc.y, oc.z};
        float v[3];
        if (!unitDirection(from, X, v))
            continue;
        const float cosine = dot3(u, v);
        if (cosine > bestCosine) {
            bestCosine = cosine;
            representative = feature->descriptor;
        }
    }
    return representative;
}

// Point i, projected at p, against the features of the cells from (c0, r0)
// to (c1, r1): its record keeps its two best distances, each cell node the
// point it is closest to.
void offerToCells(ProjectionMatchState& s, std::uint32_t i, const std::uint8_t* representative, const float p[2],
                  float c0, float c1, float r0, float r1)
{
    SfmCamera& camera = *s.camera;
    const std::uint32_t limit = s.settings->projectionLimit;
    PointMatchRecord& record = s.points.data()[i];
    const std::uint32_t columnsPlusOne = s.columnsPlusOne;
    // The bounds arrive clamped to 0..columns and 0..rows, so the casts are defined and row *
    // columnsPlusOne + col stays inside the cell table.
    for (std::uint32_t row = static_cast<std::uint32_t>(r0); row <= static_cast<std::uint32_t>(r1); ++row) {
        for (std::uint32_t col = static_cast<std::uint32_t>(c0); col <= static_cast<std::uint32_t>(c1); ++col) {
            for (FeatureCellNode* n = s.cells.data()[row * columnsPlusOne + col]; n; n = n->nextInCell) {
                SfmFeature& feature = camera.features[n->feature];
                // The cell window is a coarse square; the exact test is the circle of the search
                // radius around the projection.
                const float dx = feature.x - p[0], dy = feature.y - p[1];
                if (dx * dx + dy * dy > s.squaredRadius)
                    continue;
                const std::uint32_t S = descriptorDistance(representative, n->descriptor);
                if (S >= limit)
                    continue;
                // A record with an older stamp belongs to an earlier camera and is replaced whole.
                // With a limit of 200, distances of 80, 50 and 60 take best and second through
                // (80, 200), (50, 80) and (50, 60).
                if (record.stamp != s.passCounter) {
                    record = PointMatchRecord{s.passCounter, S, limit, n->feature};
                } else if (S < record.best) {
                    record.second = record.best;
                    record.best = S;
                    record.feature = n->feature;
                } else {
                    record.second = std::min(record.second, S);
                }
                // The feature's side of the same bookkeeping. Its best starts at the limit and S
                // is below the limit, so the first comparison takes this branch and the else
                // branch can rely on an earlier best point.
                if (S < n->best) {
                    // Only the first hit chains the node into s.touched. Each node therefore
                    // appears there once, and emitPointCorrespondences visits nothing but nodes
                    // with a candidate.
                    if (n->bestPoint < 0) {
                        n->nextTouched = s.touched;
                        s.touched = n;
                    } else {
                        // The old best has to move to the bound and to second before it is
                        // overwritten below.
                        lowerBound(feature, n->best);
                        n->second = n->best;
                    }
                    n->best = S;
                    n->bestPoint = static_cast<std::int32_t>(i);
                } else {
                    lowerBound(feature, S);
                    n->second = std::min(n->second, S);
                }
            }
        }
    }
}

// Projects the points of one accepted node into the image and offers each to the cells around its
// projection. The cheap tests come first, so that a point off the image does not cost a walk over
// its observations.
void collectProjectedPoints(ProjectionMatchState& s, const OctreePointArray& points, const PointOctreeNode& node)
{
    SfmCamera& camera = *s.camera;
    const float cx = s.model[0], cy = s.model[1], f = s.model[2], k1 = s.model[3];
    const float x0 = s.gridOrigin[0], y0 = s.gridOrigin[2], scale = s.gridScale[0];
    const float columns = s.gridMax[0], rows = s.gridMax[2];
    const CameraCentreF& own = s.centres.data()[camera.cameraIndex];
    const float ownCentre[3] = {own.x, own.y, own.z};
    for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        SfmPoint* point = points[i];
        if (point->flags & kPointRejected)
            continue;
        // The division by W is done in double precision, and only the result is narrowed.
        const float X[3] = {static_cast<float>(point->position[0] / point->position[3]),
                            static_cast<float>(point->position[1] / point->position[3]),
                            static_cast<float>(point->position[2] / point->position[3])};
        float c[3];
        toCamera(s, X, c);
        // Behind the camera or on its plane: no projection (cz = 0 would
        // divide by zero below).
        if (!(c[2] > 0.0f))
            continue;
        // Inverts the lens model of buildViewFrustum, where an image offset m stands for the ray m
        // / (1 + k1 |m|^2). Solving for m gives 2 c / (cz + sqrt(cz^2 - 4 k1 (cx^2 + cy^2))). With
        // k1 = 0 and c = (1, 0, 10), D is 100, the denominator 20 and the offset f * 0.1. The
        // clamp at zero keeps the root real for rays that no image offset reaches.
        const float D = std::max(0.0f, c[2] * c[2] - 4.0f * k1 * (c[0] * c[0] + c[1] * c[1]));
        const float denominator = c[2] + std::sqrt(D);
        const float p[2] = {cx + f * 2.0f * c[0] / denominator, cy + f * 2.0f * c[1] / denominator};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            continue;
        // The 5 x 5 cell window, clamped to the grid while still in floats.
        const float gx = (p[0] - x0) * scale, gy = (p[1] - y0) * scale;
        // A projection at gx = 10.4 searches columns 8 to 12, one at gx = 0.5 columns 0 to 2.
        const float c0 = std::max(std::floor(gx - 2.0f), 0.0f), c1 = std::min(std::floor(gx + 2.0f), columns);
        const float r0 = std::max(std::floor(gy - 2.0f), 0.0f), r1 = std::min(std::floor(gy + 2.0f), rows);
        // A window wholly outside the grid ends up reversed: gx = -3 gives c0 = 0 and c1 = -1, and
        // the point is dropped.
        if (!(c0 <= c1) || !(r0 <= r1))
            continue;
        const std::uint8_t* representative = representativeDescriptor(s, point, ownCentre, X);
        if (!representative)
            continue;
        offerToCells(s, i, representative, p, c0, c1, r0, r1);
    }
}

// Tests the node's box against the six planes: outside one of them drops the subtree, inside all
// of them takes it whole, and otherwise the children are tried. Points of a leaf that straddles a
// plane are not tested one by one; the projection and the cell window sort them out.
void cullOctreeNode(ProjectionMatchState& s, const OctreePointArray& points, const double planes[6][4],
                    const PointOctreeNode& node)
{
    bool inside = true;
    for (int k = 0; k < 6; ++k) {
        const double* n = planes[k];
        // h is the box's reach along the plane's normal and v the value at its centre. For the
        // plane x > 0 and a half-extent of 2, a centre at x = -5 gives v + h = -3 and the box is
        // out; a centre at 1 gives v - h = -1 and it straddles. Both scale with the normal, so the
        // normals need no unit length.
        const double h = std::fabs(n[0]) * node.halfExtent[0] + std::fabs(n[1]) * node.halfExtent[1] +
                         std::fabs(n[2]) * node.halfExtent[2];
        const double v = n[0] * node.centre[0] + n[1] * node.centre[1] + n[2] * node.centre[2] + n[3];
        if (v + h < 0.0)
            return;
        if (!(v - h > 0.0))
            inside = false;
    }
    // A node inside all planes is handled without its descendants, because its own range already
    // holds all their points.
    if (inside || node.leaf) {
        collectProjectedPoints(s, points, node);
        return;
    }
    for (const PointOctreeNode* child : node.children)
        if (child)
            cullOctreeNode(s, points, planes, *child);
}

// Walks the touched features and keeps those pairs where both sides chose each other and the ratio
// test holds on both sides. Entries appended before a failure stay in the list.
HRESULT emitPointCorrespondences(ProjectionMatchState& s, const OctreePointArray& points, CorrespondenceList& out)
{
    const std::uint32_t ratio = static_cast<std::uint32_t>(s.settings->ratioFactor);
    SfmCamera& camera = *s.camera;
    for (FeatureCellNode* n = s.touched; n; n = n->nextTouched) {
        const PointMatchRecord& record = s.points.data()[n->bestPoint];
        // The mutual check: the point closest to this feature must itself have this feature as its
        // best.
        if (record.stamp != s.passCounter || record.feature != n->feature)
            continue;
        // The ratio is a fixed-point factor with 1024 as one. With a factor of 1280 and a best of
        // 50, scaled is 64000 >> 10 = 62, so both second-best distances must be at least 63.
        const std::uint32_t scaled = (ratio * n->best) >> 10;
        if (!(scaled < n->second && scaled < record.second))
            continue;
        const SfmPoint* point = points[static_cast<std::uint32_t>(n->bestPoint)];
        // The point's first observation supplies the other end of the correspondence, so a point
        // without one cannot be linked.
        if (!point->observations || !point->observations->feature)
            continue;
        FeatureCorrespondence* c = nullptr;
        VM_RETURN_IF_FAILED(out.takeNextSlot(&c));
        *c = FeatureCorrespondence{&camera.features[n->feature], point->observations->feature, n->best, 0};
    }
    return S_OK;
}

// Buffers grow but do not shrink, so they carry over from camera to camera with old contents in
// them. Callers clear or write whatever they read afterwards.
template <class T>
HRESULT ensureCapacity(CountedBuffer<T>& buffer, std::uint64_t n)
{
    return buffer.size() >= n ? S_OK : buffer.reallocate(n);
}

} // namespace

// Not stable: points change their order within the range. Values equal to the split stay in the
// lower part, and an empty range returns 0.
std::uint32_t partitionPoints(OctreePointArray& points, std::uint32_t first, std::uint32_t count, int axis,
                              double split)
{
    std::uint64_t i = first;
    std::uint64_t end = std::uint64_t(first) + count;
    while (i < end) {
        // After a swap i stays put, since the point brought in from the end has not been examined
        // yet. Values 5, 1, 7, 2 with split 3 become 2, 1, 7, 5, and the result is 2.
        if (coordinate(points[i], axis) > split) {
            --end;
            std::swap(points[i], points[end]);
        } else {
            ++i;
        }
    }
    return static_cast<std::uint32_t>(i - first);
}

// After a failure deeper in the tree, out may already point to a partly built root, so the caller
// has to test the result and not just the pointer.
HRESULT buildPointOctree(OctreeNodePool& pool, OctreePointArray& points, std::uint32_t first, std::uint32_t count,
                         PointOctreeNode** out)
{
    *out = nullptr;
    return buildNode(pool, points, first, count, out);
}

void buildViewFrustum(const SfmCamera& camera, double far, double planes[6][4])
{
    const AdjustedCamera& block = *camera.workingBlock;
    const double cx = block.intrinsics.cx, cy = block.intrinsics.cy, f = block.intrinsics.focal;
    const double k1 = block.intrinsics.k1;
    const double x0 = camera.xmin, x1 = camera.xmax, y0 = camera.ymin, y1 = camera.ymax;
    // Distortion bends the image border, so the widest ray need not belong to a corner; points
    // with a zero coordinate are sampled too. With centre 0, focal 1 and k1 = 0.1, corner (1, 1)
    // gives 1 / 1.2 = 0.83, but (1, 0) gives 1 / 1.1 = 0.91.
    const double corners[8][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {0.0, y0}, {x0, 0.0}, {x1, 0.0}, {0.0, y1}};
    double a[2] = {0.0, 0.0}, b[2] = {0.0, 0.0};
    for (int k = 0; k < 8; ++k) {
        double m[2] = {(corners[k][0] - cx) / f, (corners[k][1] - cy) / f};
        // With a negative k1 the divisor could reach zero or change sign and flip the ray. The
        // floor of 0.25 limits the widening to four times.
        const double w = std::max(1.0 + k1 * (m[0] * m[0] + m[1] * m[1]), 0.25);
        m[0] /= w;
        m[1] /= w;
        for (int j = 0; j < 2; ++j) {
            if (k == 0 || m[j] < a[j])
                a[j] = m[j];
            if (k == 0 || m[j] > b[j])
                b[j] = m[j];
        }
    }
    const Matrix3& R = block.rotation;
    const double t[3] = {block.translation.x, block.translation.y, block.translation.z};
    // Plane = sum of the camera rows: x_c, y_c, z_c as (row, offset).
    const auto plane = [&](double* out, double sx, double sy, double sz, double constant) {
        // Rewrites a plane given in camera coordinates as one in world coordinates, by
        // substituting x_c = R X + t row by row.
        for (int j = 0; j < 3; ++j)
            out[j] = sx * R(0, j) + sy * R(1, j) + sz * R(2, j);
        out[3] = sx * t[0] + sy * t[1] + sz * t[2] + constant;
    };
    // In front of the camera, x_c - a[0] z_c > 0 means x_c / z_c > a[0]. The four side planes pass
    // through the camera centre, hence their zero constant; the last two bound the depth to
    // 0..far.
    plane(planes[0], 1.0, 0.0, -a[0], 0.0);
    plane(planes[1], -1.0, 0.0, b[0], 0.0);
    plane(planes[2], 0.0, 1.0, -a[1], 0.0);
    plane(planes[3], 0.0, -1.0, b[1], 0.0);
    plane(planes[4], 0.0, 0.0, 1.0, 0.0);
    plane(planes[5], 0.0, 0.0, -1.0, far);
}

namespace {

// The camera's lens and [R | t] (by columns) in single precision.
void loadCameraModel(ProjectionMatchState& s, SfmCamera& camera)
{
    // The caller has already checked that the block is not null.
    const AdjustedCamera* block = camera.workingBlock;
    s.camera = &camera;
    s.model[0] = static_cast<float>(block->intrinsics.cx);
    s.model[1] = static_cast<float>(block->intrinsics.cy);
    s.model[2] = static_cast<float>(block->intrinsics.focal);
    s.model[3] = static_cast<float>(block->intrinsics.k1);
    for (int j = 0; j < 3; ++j) {
        // Element (r, j) goes to pose[4 j + r], so the third row sits at 2, 6 and 10, where
        // fillFeatureGrid picks it up for depths.
        for (int r = 0; r < 3; ++r)
            s.pose[4 * j + r] = static_cast<float>(block->rotation(r, j));
        s.pose[4 * j + 3] = 0.0f;
    }
    s.pose[12] = static_cast<float>(block->translation.x);
    s.pose[13] = static_cast<float>(block->translation.y);
    s.pose[14] = static_cast<float>(block->translation.z);
    s.pose[15] = 1.0f;
}

// Camera centres by camera index (w = 0 for cameras outside the set).
HRESULT loadCameraCentres(ProjectionMatchState& s, const SfmCamera& camera, const ProjectedPointSet& set)
{
    // The table must reach the largest camera index in use, including that of this camera, which
    // need not be in the set.
    std::uint64_t centres = camera.cameraIndex + 1;
    for (std::uint64_t k = 0; k < set.cameras.size(); ++k)
        centres = std::max<std::uint64_t>(centres, set.cameras[k]->cameraIndex + 1ull);
    VM_RETURN_IF_FAILED(ensureCapacity(s.centres, centres));
    s.centreCount = centres;
    std::memset(static_cast<void*>(s.centres.data()), 0, centres * sizeof(CameraCentreF));
    const auto setCentre = [&](const SfmCamera& c) {
        const AdjustedCamera* b = c.workingBlock;
        if (!b)
            return;
        const Matrix3& R = b->rotation;
        const Vector3& t = b->translation;
        CameraCentreF& out = s.centres.data()[c.cameraIndex];
        // The centre is -R^T t, the world position that [R | t] maps to the camera's origin.
        out.x = static_cast<float>(-(R(0, 0) * t.x + R(1, 0) * t.y + R(2, 0) * t.z));
        out.y = static_cast<float>(-(R(0, 1) * t.x + R(1, 1) * t.y + R(2, 1) * t.z));
        out.z = static_cast<float>(-(R(0, 2) * t.x + R(1, 2) * t.y + R(2, 2) * t.z));
        out.w = 1.0f;
    };
    for (std::uint64_t k = 0; k < set.cameras.size(); ++k)
        setCentre(*set.cameras[k]);
    // collectProjectedPoints reads this camera's centre without testing w, so it is set even if
    // the set lacks the camera.
    setCentre(camera);
    return S_OK;
}

// The feature grid's cells per pixel and size.
struct FeatureGrid {
    float scale;
    std::uint32_t columns;
    std::uint32_t rows;
};

// The search radius and the grid of two-pixel cells; usable is false when
// the image's extent gives no grid.
HRESULT setUpFeatureGrid(ProjectionMatchState& s, const SfmCamera& camera, double pixelScale, FeatureGrid& grid,
                         bool& usable)
{
    usable = false;
    // The error bound is in pixels; dividing by the pixel scale brings the radius into the units
    // of the feature coordinates.
    const float radius = static_cast<float>(s.settings->maxError * 2.0f * kSearchRadiusFactor /
                                            static_cast<float>(pixelScale));
    s.squaredRadius = radius * radius;
    s.halfRadius = radius / 2.0f;
    // Cells per image unit: a pixel scale of 3072 gives 1536, so one cell is two pixels wide.
    const float scale = static_cast<float>(pixelScale / 2.0);
    const float widthCells = (camera.xmax - camera.xmin) * scale;
    const float heightCells = (camera.ymax - camera.ymin) * scale;
    // The negated comparisons also reject a NaN extent, and the upper bound keeps the casts below
    // in range.
    if (!(widthCells >= 0.0f) || !(heightCells >= 0.0f) || !(widthCells < 1e6f) || !(heightCells < 1e6f))
        return S_OK;
    const std::uint32_t columns = static_cast<std::uint32_t>(widthCells);
    const std::uint32_t rows = static_cast<std::uint32_t>(heightCells);
    s.gridOrigin[0] = s.gridOrigin[1] = camera.xmin;
    s.gridOrigin[2] = s.gridOrigin[3] = camera.ymin;
    for (float& v : s.gridScale)
        v = scale;
    s.gridMax[0] = s.gridMax[1] = static_cast<float>(columns);
    s.gridMax[2] = s.gridMax[3] = static_cast<float>(rows);
    // One column and one row more than the truncated size. If widthCells is exactly 1536, a
    // feature at xmax falls into column 1536, which must exist.
    s.columnsPlusOne = columns + 1;
    const std::uint64_t cells = std::uint64_t(columns + 1) * (rows + 1);
    VM_RETURN_IF_FAILED(ensureCapacity(s.cells, cells));
    s.cellCount = cells;
    std::memset(static_cast<void*>(s.cells.data()), 0, cells * sizeof(FeatureCellNode*));
    // The nodes are not cleared, because a node becomes reachable only after fillFeatureGrid has
    // written it.
    VM_RETURN_IF_FAILED(ensureCapacity(s.nodes, camera.featureCount));
    s.nodeCount = camera.featureCount;
    grid = FeatureGrid{scale, columns, rows};
    usable = true;
    return S_OK;
}

// The camera's features into their cells; returns the far plane's depth,
// half as far again as the deepest point the features observe.
double fillFeatureGrid(ProjectionMatchState& s, const SfmCamera& camera, const FeatureGrid& grid)
{
    const float scale = grid.scale;
    const std::uint32_t columns = grid.columns, rows = grid.rows;
    const std::uint32_t limit = s.settings->projectionLimit;
    const float R3[3] = {s.pose[2], s.pose[6], s.pose[10]};
    const float t3 = s.pose[14];
    bool depthFound = false;
    float maxDepth = 0.0f;
    for (std::uint64_t k = 0; k < camera.featureCount; ++k) {
        const SfmFeature& feature = camera.features[k];
        // A feature without a descriptor is neither placed in a cell nor counted for the depth.
        if (!feature.descriptor)
            continue;
        const float gx = std::floor((feature.x - camera.xmin) * scale);
        const float gy = std::floor((feature.y - camera.ymin) * scale);
        if (gx >= 0.0f && gx <= static_cast<float>(columns) && gy >= 0.0f && gy <= static_cast<float>(rows)) {
            FeatureCellNode& n = s.nodes.data()[k];
            FeatureCellNode*& cell =
                s.cells.data()[static_cast<std::uint64_t>(gy) * (columns + 1) + static_cast<std::uint64_t>(gx)];
            // Node k belongs to feature k and goes to the front of its cell's list. It starts with
            // no best point and both distances at the limit.
            n = FeatureCellNode{feature.descriptor, cell, nullptr, -1, static_cast<std::uint32_t>(k), limit, limit};
            cell = &n;
        }
        const SfmPoint* point = feature.point;
        if (point && !(point->flags & (kPointRejected | kPointPoorlyConditioned))) {
            const float w = static_cast<float>(point->position[3]);
            // The depth is computed homogeneously as (r3 . X + t3 W) / W; a point with W = 0 gives
            // no finite value and is ignored below.
            const float z = R3[0] * static_cast<float>(point->position[0]) +
                            R3[1] * static_cast<float>(point->position[1]) +
                            R3[2] * static_cast<float>(point->position[2]) + t3 * w;
            const float depth = z / w;
            if (std::isfinite(depth) && (!depthFound || depth > maxDepth)) {
                maxDepth = depth;
                depthFound = true;
            }
        }
    }
    // A deepest point at 10 puts the far plane at 15.
    return 1.5 * (depthFound ? static_cast<double>(maxDepth) : kFarWithoutDepth);
}

} // namespace

HRESULT matchCameraAgainstPoints(ProjectionMatchState& s, SfmCamera& camera, const ProjectedPointSet& set,
                                 const PointOctreeNode* root, CorrespondenceList& out)
{
    const AdjustedCamera* block = camera.workingBlock;
    // A camera that cannot be matched is not an error: it returns S_OK and appends nothing.
    if (!block || !root || !s.settings || !camera.features || camera.featureCount == 0)
        return S_OK;
    const double pixelScale = block->residualScale;
    if (!(pixelScale > 0.0) || !std::isfinite(pixelScale))
        return S_OK;
    loadCameraModel(s, camera);
    VM_RETURN_IF_FAILED(loadCameraCentres(s, camera, set));
    FeatureGrid grid{};
    bool usable = false;
    VM_RETURN_IF_FAILED(setUpFeatureGrid(s, camera, pixelScale, grid, usable));
    if (!usable)
        return S_OK;
    const double far = fillFeatureGrid(s, camera, grid);
    double planes[6][4];
    buildViewFrustum(camera, far, planes);
    // The list still links nodes of the previous camera, whose storage has just been refilled, so
    // it must be emptied before culling.
    s.touched = nullptr;
    cullOctreeNode(s, set.points, planes, *root);
    const HRESULT hr = emitPointCorrespondences(s, set.points, out);
    // Moving the counter on makes all point records stale at once, which saves clearing them for
    // each camera. It happens even when emitting failed.
    ++s.passCounter;
    return hr;
}

HRESULT matchImagesInBatches(SfmEngine& engine, ProjectedPointSet& set, const PointOctreeNode* root, std::int32_t stamp)
{
    if (!engine.threadStates || engine.threadCount == 0)
        return E_UNEXPECTED;
    const int threads = static_cast<int>(engine.threadCount);
    const std::uint64_t total = set.cameras.size();
    const std::uint64_t pointCount = set.points.handedOut();
    // Starts the list of changed points afresh, since the triangulation after the last batch works
    // from it.
    engine.tracks.changedPoints.rewind();
    std::atomic<std::uint64_t> done{0};
    HRESULT result = S_OK;
    for (std::uint64_t start = 0; start < total && !FAILED(result);) {
        const std::uint64_t batch = nextBatchSize(total - start);
        std::atomic<std::uint64_t> next{0};
        FirstFailure status;
        (void)parallelRegion(
            ParallelTeam(threads), []() -> HRESULT { return S_OK; },
            [&](int thread) -> HRESULT {
                ProjectionMatchState& state = engine.threadStates[thread].projectionMatch;
                state.engine = &engine;
                state.settings = &engine.settings;
                HRESULT hr = ensureCapacity(state.points, pointCount);
                if (FAILED(hr)) {
                    status.record(hr);
                    return S_OK;
                }
                state.pointCount = pointCount;
                // Zeroed stamps together with a counter that restarts at 1 make every record stale
                // at the start of a batch. Doing only one of the two could revive records of an
                // earlier batch.
                if (pointCount)
                    std::memset(static_cast<void*>(state.points.data()), 0, pointCount * sizeof(PointMatchRecord));
                state.passCounter = 1;
                CorrespondenceList& list = engine.threadStates[thread].correspondences;
                // The shared counter hands each camera of the batch to exactly one thread, so its
                // flags and features are written without a lock.
                for (std::uint64_t i = next.fetch_add(1); i < batch; i = next.fetch_add(1)) {
                    // After a failure the threads run the counter out without doing further work.
                    if (status.failed())
                        continue;
                    SfmCamera& camera = *set.cameras[start + i];
                    if (camera.flags & kCameraNoDescriptors)
                        continue;
                    std::uint64_t counted = done.load();
                    // A camera counts towards the progress only the first time it is matched; on
                    // later passes the current count is reported unchanged.
                    if (!(camera.flags & kCameraMatchedAgainstPoints)) {
                        camera.flags |= kCameraMatchedAgainstPoints;
                        counted = done.fetch_add(1) + 1;
                    }
                    hr = matchCameraAgainstPoints(state, camera, set, root, list);
                    if (!FAILED(hr))
                        hr = reportEngineProgress(engine, counted, total);
                    status.record(hr);
                }
                return S_OK;
            });
        result = status.result();
        if (FAILED(result))
            break;
        std::vector<FeatureCorrespondence> found;
        result = takeThreadCorrespondences(engine, found, true);
        if (FAILED(result))
            break;
        // The lock covers only the linking and is released at the end of the iteration, before the
        // next batch starts.
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        result = linkCorrespondences(engine, stamp, found.data(), found.size());
        start += batch;
    }
    // A failed or cancelled pass leaves here, before triangulation; links made by earlier batches
    // are not undone here.
    if (FAILED(result))
        return result;
    VM_RETURN_IF_FAILED(triangulatePointBatch(engine, engine.settings.squaredDoubleError));
    dissolveFailedPoints(engine);
    return S_OK;
}

HRESULT matchComponentAgainstPoints(SfmEngine& engine, SfmComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    ProjectedPointSet set;
    HRESULT hr = S_OK;
    const SfmPoint* anchor = &component->pointSentinel;
    // The points form a ring through the sentinel, so reaching the sentinel again ends the walk.
    for (SfmPoint* p = anchor->next; p && p != anchor && !FAILED(hr); p = p->next) {
        // Points at infinity (W = 0) have no place in the octree.
        if ((p->flags & kPointNotProjected) || !hasFinitePosition(p))
            continue;
        // Octree ranges and record indexes are 32 bits wide, so a larger set is refused rather
        // than truncated.
        if (set.points.handedOut() >= std::numeric_limits<std::uint32_t>::max()) {
            hr = E_OUTOFMEMORY;
            break;
        }
        SfmPoint** slot = nullptr;
        hr = set.points.takeNextSlot(&slot);
        if (!FAILED(hr))
            *slot = p;
    }
    for (SfmCamera* c = component->firstCamera; c && !FAILED(hr); c = c->nextInComponent)
        hr = set.cameras.push(c);
    const std::uint32_t count = static_cast<std::uint32_t>(set.points.handedOut());
    if (!FAILED(hr) && count > 0) {
        PointOctreeNode* root = nullptr;
        hr = buildPointOctree(set.nodes, set.points, 0, count, &root);
        if (!FAILED(hr) && root) {
            const std::uint32_t octree = static_cast<std::uint32_t>(
                engine.problemCounter.fetch_add(1, std::memory_order_acq_rel) + 1);
            // Must follow the octree build, which reorders the points; only now does i agree with
            // the position that matching uses.
            for (std::uint32_t i = 0; i < count; ++i) {
                set.points[i]->stamp = octree;
                set.points[i]->problemIndex = i;
            }
            hr = matchImagesInBatches(engine, set, root, engine.passStamp.fetch_add(1));
        }
    }
    // Success and failure both come through here, so the storage is released either way.
    set.cameras.free();
    set.nodes.free();
    set.points.free();
    return hr;
}

} // namespace vm
