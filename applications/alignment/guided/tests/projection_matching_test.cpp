#include "applications/alignment/guided/projection_matching.h"
#include "applications/alignment/guided/tests/posed_scene.h"

#include <cfloat>
#include <functional>
#include <cmath>
#include <set>

namespace vm::testing {
namespace {

// ---------------------------------------------------------------------------
// The octree.

struct PointOctree : ::testing::Test {
    // n points at the given positions (w = 1 unless given).
    void fill(std::uint32_t n, const std::function<std::array<double, 4>(std::uint32_t)>& at)
    {
        storage.assign(n, SfmPoint{});
        points.free();
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto p = at(i);
            for (int k = 0; k < 4; ++k)
                storage[i].position[k] = p[k];
            SfmPoint** slot = nullptr;
            ASSERT_EQ(S_OK, points.takeNextSlot(&slot));
            *slot = &storage[i];
        }
    }

    PointOctreeNode* build()
    {
        nodes.free();
        PointOctreeNode* root = nullptr;
        EXPECT_EQ(S_OK, buildPointOctree(nodes, points, 0, static_cast<std::uint32_t>(points.handedOut()), &root));
        return root;
    }

    // Every node's children cover its range in octant order, each point in
    // its node's box and on its octant's side of the centre.
    std::uint32_t check(const PointOctreeNode* node)
    {
        if (node->leaf)
            return node->count;
        std::uint32_t next = node->first, total = 0;
        for (int k = 0; k < 8; ++k) {
            const PointOctreeNode* c = node->children[k];
            if (!c)
                continue;
            EXPECT_EQ(next, c->first);
            for (std::uint32_t i = c->first; i < c->first + c->count; ++i)
                for (int axis = 0; axis < 3; ++axis) {
                    const bool upper = (k >> (2 - axis)) & 1;
                    const double v = points[i]->position[axis] / points[i]->position[3];
                    EXPECT_EQ(upper, v > node->centre[axis]);
                }
            next += c->count;
            total += check(c);
        }
        EXPECT_EQ(node->first + node->count, next);
        return total;
    }

    std::vector<SfmPoint> storage;
    OctreePointArray points;
    OctreeNodePool nodes;
};

std::array<double, 4> spread(std::uint32_t i)
{
    return {std::fmod(i * 0.618034, 1.0) * 10.0, std::fmod(i * 0.414214, 1.0) * 7.0, std::fmod(i * 0.732051, 1.0), 1.0};
}

TEST_F(PointOctree, LeavesHoldAtMostFiveThousandPoints)
{
    fill(5000, spread);
    PointOctreeNode* root = build();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(1u, root->leaf);
    EXPECT_EQ(5000u, root->count);

    fill(5001, spread);
    root = build();
    EXPECT_EQ(0u, root->leaf);
    EXPECT_EQ(5001u, check(root));

    fill(40000, spread);
    root = build();
    EXPECT_EQ(40000u, check(root));

    // Points that all coincide stay in one leaf whatever their number.
    fill(9000, [](std::uint32_t) { return std::array<double, 4>{1.0, 2.0, 3.0, 1.0}; });
    root = build();
    EXPECT_EQ(1u, root->leaf);
    EXPECT_EQ(9000u, root->count);
}

// A box one unit in the last place wide whose centre rounds onto its upper
// edge: no point lies above the centre, every split would give the same
// node again.
TEST_F(PointOctree, ASplitThatSeparatesNothingEndsInALeaf)
{
    double a = 1e9, b = std::nextafter(a, 2e9);
    while ((a + b) * 0.5 != b) {
        a = b;
        b = std::nextafter(a, 2e9);
    }
    ASSERT_GT((b - a) * 0.5, 1e-8);
    fill(6000, [&](std::uint32_t i) {
        return std::array<double, 4>{(i & 1) ? a : b, (i & 2) ? a : b, (i & 4) ? a : b, 1.0};
    });
    PointOctreeNode* root = build();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(1u, root->leaf);
    EXPECT_EQ(6000u, root->count);
}

TEST_F(PointOctree, APointAtInfinityDoesNotRecurseForEver)
{
    fill(6000, [](std::uint32_t i) {
        return i == 17 ? std::array<double, 4>{1.0, 2.0, 3.0, 0.0} : spread(i);
    });
    PointOctreeNode* root = build();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(6000u, root->count);
}

// ---------------------------------------------------------------------------
// Matching cameras against points.

struct ProjectionMatching : PosedScene {
    // A track of cameras `seenBy` at `world` with a fresh descriptor.
    SfmPoint* track(const double world[3], std::initializer_list<std::uint32_t> seenBy, Descriptor* out = nullptr)
    {
        const Descriptor d = randomDescriptor();
        std::vector<SfmFeature*> list;
        for (std::uint32_t c : seenBy)
            list.push_back(see(c, world, d));
        if (out)
            *out = d;
        SfmPoint* p = nullptr;
        if (list.size() == 2)
            p = makePoint(world, {list[0], list[1]});
        else if (list.size() == 3)
            p = makePoint(world, {list[0], list[1], list[2]});
        return p;
    }

    // Runs the pass over the component; the features of camera c that now
    // belong to `point`.
    bool joined(const SfmFeature* f, const SfmPoint* point) { return f->point == point; }
};

TEST_F(ProjectionMatching, FeaturesOfANewCameraJoinThePointsTheyShow)
{
    const double c[4][3] = {{-2.0, 0.3, -10.0}, {0.0, -0.2, -10.5}, {2.0, 0.0, -9.8}, {1.0, 1.0, -10.2}};
    for (const auto& centre : c)
        addCamera(centre);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    const std::uint32_t n = 400;
    std::vector<SfmPoint*> points;
    std::vector<SfmFeature*> fresh;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double w[3] = {u(rng), u(rng) * 0.6, u(rng) * 0.5};
        Descriptor d;
        points.push_back(track(w, {0, 1, 2}, &d));
        fresh.push_back(see(3, w, d, 0.4f / 3072.0f));
    }
    ASSERT_EQ(S_OK, matchComponentAgainstPoints(*engine, component));
    std::uint32_t linked = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (fresh[i]->point == nullptr)
            continue;
        EXPECT_EQ(points[i], fresh[i]->point) << i;
        EXPECT_EQ(4u, points[i]->observationCount);
        ++linked;
    }
    EXPECT_GT(linked, n * 95 / 100);
    EXPECT_EQ(kCameraMatchedAgainstPoints, engine->inputs.cameras[3].flags & kCameraMatchedAgainstPoints);
    for (std::uint32_t t = 0; t < engine->threadCount; ++t)
        EXPECT_EQ(0u, engine->threadStates[t].correspondences.handedOut());
}

// One point seen by cameras 0 and 1, and a third camera placed by the case
// with features near the point's projection.
struct ProjectionCase {
    const char* name;
    double centre[3];
    int features; // copies of the descriptor at the projection
    bool near; // a closer point seen by the third camera limits its depth
    bool behind; // the third camera looks away from the point
    bool linked;
};

struct ProjectionCases : ProjectionMatching, ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(ProjectionCases, WhichPointsAreCompared)
{
    const ProjectionCase& c = GetParam();
    const double c0[3] = {-1.0, 0.0, -10.0}, c1[3] = {1.0, 0.2, -10.0};
    addCamera(c0);
    addCamera(c1);
    const double target[3] = {2.0 * c.centre[0], 2.0 * c.centre[1], 2.0 * c.centre[2]};
    addCamera(c.centre, c.behind ? target : nullptr);
    const double w[3] = {0.1, -0.2, 0.3};
    Descriptor d;
    SfmPoint* p = track(w, {0, 1}, &d);
    std::vector<SfmFeature*> candidates;
    if (c.behind) {
        // Where the point would land if the camera saw through its back.
        const AdjustedCamera& b = *engine->inputs.cameras[2].workingBlock;
        double x[3];
        for (int r = 0; r < 3; ++r)
            x[r] = b.rotation(r, 0) * w[0] + b.rotation(r, 1) * w[1] + b.rotation(r, 2) * w[2] +
                   (&b.translation.x)[r];
        ASSERT_LT(x[2], 0.0);
        candidates.push_back(addFeature(2, float(0.8 * x[0] / x[2]), float(0.8 * x[1] / x[2]), d));
    } else {
        const ImageObservation o = observe(*engine->inputs.cameras[2].workingBlock, 2, w);
        for (int k = 0; k < c.features; ++k)
            candidates.push_back(addFeature(2, o.x, o.y, d));
    }
    if (c.near) {
        // A control point: it limits the depth but is never matched, so the
        // tree holds the one point and its leaf lies beyond the far plane.
        const double q[3] = {0.4, 0.6, -8.0};
        track(q, {0, 2})->flags |= kPointControl;
    }
    ASSERT_EQ(S_OK, matchComponentAgainstPoints(*engine, component));
    bool any = false;
    for (SfmFeature* f : candidates)
        any = any || f->point == p;
    EXPECT_EQ(c.linked, any);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionCases,
    ::testing::Values(ProjectionCase{"plain", {0.5, 0.8, -10.0}, 1, false, false, true},
                      ProjectionCase{"twoEqualFeatures", {0.5, 0.8, -10.0}, 2, false, false, false},
                      ProjectionCase{"seenAtMoreThan60Degrees", {10.0, 0.0, 0.0}, 1, false, false, false},
                      ProjectionCase{"beyondTheDeepestPoint", {0.5, 0.8, -10.0}, 1, true, false, false},
                      ProjectionCase{"behindTheCamera", {0.5, 0.8, -10.0}, 1, false, true, false}),
    [](const ::testing::TestParamInfo<ProjectionCase>& info) { return std::string(info.param.name); });

TEST_F(ProjectionMatching, PointsAtInfinityAndExcludedPointsAreLeftOut)
{
    const double c[3][3] = {{-2.0, 0.3, -10.0}, {2.0, 0.0, -9.8}, {0.5, 1.0, -10.2}};
    for (const auto& centre : c)
        addCamera(centre);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<SfmPoint*> points;
    for (std::uint32_t i = 0; i < 30; ++i) {
        const double w[3] = {u(rng), u(rng) * 0.6, u(rng) * 0.5};
        points.push_back(track(w, {0, 1}));
    }
    // A point at infinity, a poorly conditioned one and a control point.
    points[3]->position[3] = 0.0;
    points[4]->flags |= kPointPoorlyConditioned;
    points[5]->flags |= kPointControl;
    for (SfmPoint* p : points)
        p->stamp = 0;
    ASSERT_EQ(S_OK, matchComponentAgainstPoints(*engine, component));
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        if (i >= 3 && i <= 5)
            EXPECT_EQ(0u, points[i]->stamp) << i;
        else
            EXPECT_NE(0u, points[i]->stamp) << i;
    }
}

// A point in the plane of the camera's centre has no projection (its
// divisor is zero); it is skipped, never converted into a cell.
TEST_F(ProjectionMatching, APointInTheCameraPlaneIsSkipped)
{
    const double x[3] = {1.0, 0.0, 0.0};
    const double c0[3] = {-3.0, 0.0, 0.2}, c1[3] = {-3.0, 0.3, 0.0}, c2[3] = {0.0, 0.0, 0.0}, ahead[3] = {0.0, 0.0, 1.0};
    addCamera(c0, x);
    addCamera(c1, x);
    addCamera(c2, ahead);
    Descriptor d;
    SfmPoint* p = track(x, {0, 1}, &d);
    const double inside[3] = {0.2, 0.1, 3.0};
    SfmFeature* f = see(2, inside, d);
    ASSERT_EQ(S_OK, matchComponentAgainstPoints(*engine, component));
    EXPECT_NE(p, f->point);
}

TEST_F(ProjectionMatching, AllocationFailuresAreReturnedAndReleaseEverything)
{
    const double c[3][3] = {{-2.0, 0.3, -10.0}, {2.0, 0.0, -9.8}, {0.5, 1.0, -10.2}};
    for (const auto& centre : c)
        addCamera(centre);
    std::vector<SfmPoint*> points;
    for (std::uint32_t i = 0; i < 10; ++i) {
        const double w[3] = {0.1 * i, 0.05 * i, 0.0};
        points.push_back(track(w, {0, 1}));
        points.back()->stamp = 0;
    }
    // The point list, the camera list and the node pool of the tree.
    for (int after = 0; after < 5; ++after) {
        vm::testing::FailAllocations fail(after, true);
        EXPECT_EQ(E_OUTOFMEMORY, matchComponentAgainstPoints(*engine, component)) << after;
    }
    for (SfmPoint* p : points)
        EXPECT_EQ(0u, p->stamp);
    EXPECT_EQ(S_OK, matchComponentAgainstPoints(*engine, component));
}

TEST_F(ProjectionMatching, FrustumPlanesBoundTheView)
{
    const double centre[3] = {0.0, 0.0, -10.0};
    SfmCamera& camera = addCamera(centre);
    double planes[6][4];
    buildViewFrustum(camera, 15.0, planes);
    const auto inside = [&](double x, double y, double z) {
        for (const auto& p : planes)
            if (!(p[0] * x + p[1] * y + p[2] * z + p[3] > 0.0))
                return false;
        return true;
    };
    EXPECT_TRUE(inside(0.0, 0.0, 0.0));
    // The image is 0.5 wide either side at focal 0.8: at depth 10 the
    // edge lies 6.25 to the side.
    EXPECT_TRUE(inside(6.0, 0.0, 0.0));
    EXPECT_FALSE(inside(6.5, 0.0, 0.0));
    EXPECT_TRUE(inside(0.0, 4.0, 0.0));
    EXPECT_FALSE(inside(0.0, 4.3, 0.0));
    EXPECT_FALSE(inside(0.0, 0.0, -10.5)); // behind
    EXPECT_TRUE(inside(0.0, 0.0, 4.9));
    EXPECT_FALSE(inside(0.0, 0.0, 5.1)); // beyond the far distance
}

} // namespace
} // namespace vm::testing
