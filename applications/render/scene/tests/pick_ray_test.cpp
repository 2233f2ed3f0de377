/*
 * Checks the path from a pixel to a pick result and the small geometry helpers beside it.
 * rayFromPixel turns a pixel into a world ray; pickRay builds on such a ray, passes a pick matrix
 * and record through the scene's nodes and, if none is hit, reports where the ray meets the plane
 * z = 0. MarkerNode stands in the scene as a probe that stores what it was given. The last test
 * covers getSelection, which reads a registration shared by the whole process and must therefore
 * leave it cleared.
 */
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

// Adds no methods; it gives MarkerNode an interface with an IID of its own.
struct ITestMarker : IUnknown {
    static constexpr IID IID_ = makeGuid("5E0B7C1A-3D22-4F6B-9C51-0A8E2B7D4C11");
};

// A node holding one world point: it keeps what the pick matrix made of the
// point and reports a hit at the point's depth when it lies within 2
// pixels of the picked one.
class MarkerNode final : public SceneNodeObject<MarkerNode, ITestMarker> {
public:
    HRESULT hitTest(PickRecord* record) override
    {
        view = record->view;
        // seen holds x, y, depth and w. Only x and y are divided by w to give pixels; the depth in
        // seen[2] is used as it stands.
        transformPoint(record->pickMatrix, point[0], point[1], point[2], seen);
        const float dx = seen[0] / seen[3];
        const float dy = seen[1] / seen[3];
        // Comes after view and seen are stored, so a test can make the node fail and still look at
        // what it received.
        if (failure != S_OK)
            return failure;
        // Compares squares, so 4 stands for 2 pixels. The depth must be in front of the camera and
        // nearer than the best hit so far, which keeps the nearest node whatever the visiting
        // order.
        if (dx * dx + dy * dy <= 4.0f && seen[2] > 0.0f && seen[2] < record->bestDepth) {
            record->hitNode = node();
            record->bestDepth = seen[2];
            // Or-ing keeps the bits that were already set in the record.
            record->hitFlags |= PickHitFlags::PointSetHit;
        }
        return S_OK;
    }
    float point[3] = {};
    float seen[4] = {};
    IUnknown* view = nullptr;
    HRESULT failure = S_OK;
};

struct Pose {
    float right[3];
    float up[3];
    float forward[3];
    float position[3];
};

// Looking down at 45 degrees along +y from (1, -9, 10).
const Pose kTilted = {{1, 0, 0}, {0, 0.70710678f, 0.70710678f}, {0, 0.70710678f, -0.70710678f}, {1, -9, 10}};

// Builds a camera whose local transform has right, up, forward and position as its rows, with the
// position in elements 12 to 14. Type 1 gives a perspective view and type 2 a parallel one in
// these tests.
Holder<IViewCamera> cameraAt(const Pose& pose, std::uint32_t type)
{
    Holder<IViewCamera> camera;
    EXPECT_EQ(createViewCamera(camera.put()), S_OK);
    float m[16] = {};
    for (int i = 0; i < 3; ++i) {
        m[i] = pose.right[i];
        m[4 + i] = pose.up[i];
        m[8 + i] = pose.forward[i];
        m[12 + i] = pose.position[i];
    }
    m[15] = 1.0f;
    EXPECT_EQ(queryNode<ISceneNode>(camera.get())->setLocalTransform(m), S_OK);
    EXPECT_EQ(camera->setProjectionType(type), S_OK);
    return camera;
}

struct SceneWithMarker {
    Holder<IRenderScene> scene;
    Holder<MarkerNode> marker;

    SceneWithMarker()
    {
        EXPECT_EQ(createRenderScene(scene.put()), S_OK);
        EXPECT_EQ((createObject<MarkerNode, MarkerNode>(marker.put())), S_OK);
        Holder<ISceneGroup> root;
        EXPECT_EQ(scene->getRoot(root.put()), S_OK);
        EXPECT_EQ(root->addChild(marker->node()), S_OK);
    }
    // Runs while both holders are still alive, since members are destroyed after the destructor's
    // body.
    ~SceneWithMarker() { (void)scene->shutdown(); }
};

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;

TEST(PickRayTest, CentreAndCornerRaysOfAPerspectiveView)
{
    Holder<IViewCamera> camera = cameraAt(kTilted, 1);
    float origin[4], direction[4];
    // Pixel (320, 240) is the exact middle of 640 by 480, so both offsets are 0 and the ray is the
    // camera's forward axis.
    ASSERT_EQ(rayFromPixel(camera.get(), kWidth, kHeight, 320, 240, origin, direction), S_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(origin[i], kTilted.position[i]);
        EXPECT_FLOAT_EQ(direction[i], kTilted.forward[i]);
    }
    // w = 1 marks a point and w = 0 a direction, so a translation would move the origin but not
    // the direction.
    EXPECT_EQ(origin[3], 1.0f);
    EXPECT_EQ(direction[3], 0.0f);
    float p[16];
    ASSERT_EQ(camera->getProjectionMatrix(p, kWidth, kHeight), S_OK);
    // Pixel (0, 0) is the top-left corner: nx = -1, ny = 1.
    ASSERT_EQ(rayFromPixel(camera.get(), kWidth, kHeight, 0, 0, origin, direction), S_OK);
    // The direction is forward plus sideways offsets and is not normalised. Its forward part stays
    // 1, which makes the distance along the ray a view depth.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(direction[i], kTilted.forward[i] - kTilted.right[i] / p[0] + kTilted.up[i] / p[5], 1e-6f);
    // The x scale is negative, so the left corner lies along +x.
    EXPECT_GT(direction[0], 0.0f);
    EXPECT_EQ(rayFromPixel(camera.get(), 0, kHeight, 0, 0, origin, direction), E_INVALIDARG);
}

TEST(PickRayTest, ParallelRaysShareTheViewingDirection)
{
    Holder<IViewCamera> camera = cameraAt(kTilted, 2);
    float p[16];
    ASSERT_EQ(camera->getProjectionMatrix(p, kWidth, kHeight), S_OK);
    for (auto pixel : {std::pair{0.0f, 0.0f}, std::pair{320.0f, 240.0f}, std::pair{639.5f, 13.0f}}) {
        float origin[4], direction[4];
        ASSERT_EQ(rayFromPixel(camera.get(), kWidth, kHeight, pixel.first, pixel.second, origin, direction), S_OK);
        // Maps x from 0..640 to -1..1 and y from 0..480 to 1..-1. Pixel x = 639.5 gives 0.9984375,
        // so fractions of a pixel count. In a parallel view these offsets move the origin instead
        // of turning the ray.
        const float nx = 2.0f * pixel.first / kWidth - 1.0f;
        const float ny = -2.0f * pixel.second / kHeight + 1.0f;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(direction[i], kTilted.forward[i]);
            EXPECT_NEAR(origin[i], kTilted.position[i] + nx / p[0] * kTilted.right[i] + ny / p[5] * kTilted.up[i],
                        1e-5f);
        }
    }
}

TEST(PickRayTest, NothingHitFallsBackToTheGroundPlane)
{
    Holder<IViewCamera> camera = cameraAt(kTilted, 1);
    SceneWithMarker world;
    // The marker lies behind the camera: 0.7071 * (9 - 990) is about -694, and a negative depth is
    // never a hit.
    world.marker->point[2] = 1000.0f; // far off screen
    PickRecord record;
    preparePickRecord(&record);
    // Leftover high bits must not survive; the flags are expected to be exactly the value below.
    record.hitFlags = 0xFFFF0000u;
    ASSERT_EQ(pickRay(world.scene.get(), nullptr, camera.get(), kWidth, kHeight, 100, 300, &record), S_OK);
    EXPECT_EQ(record.hitFlags, 0x11u);
    EXPECT_EQ(record.hitNode, nullptr);
    EXPECT_NEAR(record.hitPoint[2], 0.0f, 1e-4f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(record.hitPoint[i], record.rayOrigin[i] + record.bestDepth * record.rayDirection[i], 1e-4f);
    // A parallel view looking straight down meets the ground too.
    const Pose down = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {3, 4, 25}};
    Holder<IViewCamera> top = cameraAt(down, 2);
    preparePickRecord(&record);
    // A null scene is accepted and leaves just the ground plane. The camera is 25 above z = 0 and
    // looks straight down, so the depth is 25.
    ASSERT_EQ(pickRay(nullptr, nullptr, top.get(), kWidth, kHeight, 10, 20, &record), S_OK);
    EXPECT_EQ(record.hitFlags, 0x11u);
    EXPECT_FLOAT_EQ(record.bestDepth, 25.0f);
    EXPECT_NEAR(record.hitPoint[2], 0.0f, 1e-5f);
}

// The pick matrix takes a world point to pixel offsets from the picked
// pixel (x right, y up) and its view depth, in both kinds of view.
TEST(PickRayTest, PickMatrixMeasuresPixelsAndViewDepth)
{
    for (std::uint32_t type : {1u, 2u}) {
        Holder<IViewCamera> camera = cameraAt(kTilted, type);
        SceneWithMarker world;
        // The point on the ray through pixel (103, 46), 7 units deep.
        float origin[4], direction[4];
        ASSERT_EQ(rayFromPixel(camera.get(), kWidth, kHeight, 103, 46, origin, direction), S_OK);
        // The forward part of the direction is 1, so 7 steps along it give a view depth of 7, even
        // off the centre of the view.
        for (int i = 0; i < 3; ++i)
            world.marker->point[i] = origin[i] + 7.0f * direction[i];
        Holder<IUnknown> view(static_cast<IUnknown*>(camera.get()));
        PickRecord record;
        preparePickRecord(&record);
        // Picks at (100, 50) while the marker shows at (103, 46): 3 pixels to the right and, with
        // y upwards, 50 - 46 = 4 up. That is 5 pixels away, so this pick measures and does not
        // hit.
        ASSERT_EQ(pickRay(world.scene.get(), view.get(), camera.get(), kWidth, kHeight, 100, 50, &record), S_OK);
        EXPECT_EQ(world.marker->view, view.get());
        const float* seen = world.marker->seen;
        EXPECT_NEAR(seen[0] / seen[3], 3.0f, 2e-3f) << type;
        EXPECT_NEAR(seen[1] / seen[3], 4.0f, 2e-3f) << type;
        EXPECT_NEAR(seen[2], 7.0f, 1e-4f) << type;
        // In a perspective view w is the depth, so dividing by it makes far things smaller. In a
        // parallel view it stays 1.
        EXPECT_NEAR(seen[3], type == 1 ? 7.0f : 1.0f, 1e-4f) << type;
        // Within 2 pixels of (101, 48): a hit at the point's depth.
        preparePickRecord(&record);
        // From (102, 47) the marker is 1 pixel right and 1 up: 1 + 1 = 2 is within the squared
        // limit of 4.
        ASSERT_EQ(pickRay(world.scene.get(), view.get(), camera.get(), kWidth, kHeight, 102, 47, &record), S_OK);
        EXPECT_EQ(record.hitNode, world.marker->node());
        EXPECT_EQ(record.hitFlags, PickHitFlags::PointSetHit | 0x51u);
        EXPECT_NEAR(record.bestDepth, 7.0f, 1e-4f);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(record.hitPoint[i], record.rayOrigin[i] + record.bestDepth * record.rayDirection[i], 1e-5f);
        // One pixel is the view's size over its width here (h < w).
        float p[16];
        ASSERT_EQ(camera->getProjectionMatrix(p, kWidth, kHeight), S_OK);
        // p[0] * kWidth / 2 is the number of pixels per world unit at w = 1, so its reciprocal is
        // the width of one pixel there.
        EXPECT_FLOAT_EQ(record.depthPenalty, 1.0f / std::fabs(p[0] * kWidth / 2));
        EXPECT_FLOAT_EQ(record.maxDistanceSquared, 36.0f);
    }
}

TEST(PickRayTest, SceneFailureIsReturnedWithTheRayFilledIn)
{
    Holder<IViewCamera> camera = cameraAt(kTilted, 1);
    SceneWithMarker world;
    world.marker->failure = E_ABORT;
    PickRecord record;
    preparePickRecord(&record);
    EXPECT_EQ(pickRay(world.scene.get(), nullptr, camera.get(), kWidth, kHeight, 320, 240, &record), E_ABORT);
    // The node's error does not wipe the record: the ray and the ground point are filled in as if
    // nothing had been hit.
    EXPECT_EQ(record.hitFlags, 0x11u);
    EXPECT_FLOAT_EQ(record.rayDirection[1], kTilted.forward[1]);
    EXPECT_NEAR(record.hitPoint[2], 0.0f, 1e-4f);
    EXPECT_EQ(pickRay(world.scene.get(), nullptr, camera.get(), kWidth, 0, 1, 1, &record), E_INVALIDARG);
}

TEST(PickRayTest, SegmentAndLineDistances)
{
    const float p[2] = {0, 0};
    const float a[2] = {4, 0};
    struct Case {
        float b[2];
        float distance;
    } cases[] = {
        {{2, 3}, 3.0f}, // beside the segment
        {{7, 4}, 5.0f}, // beyond a: measured from a
        {{-3, 4}, 5.0f}, // before p: measured from p
    };
    // The first two arguments are the segment's ends and the last is the point measured. For (7,
    // 4) the foot would be at x = 7, past the end at 4, so the distance is that of (3, 4), which
    // is 5.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(pointSegmentDistance2D(p, a, c.b), c.distance);
    const float b[2] = {3, 4};
    // Both ends are the same point here. The length is 0, so projecting would divide by zero; the
    // plain distance to the point is expected.
    EXPECT_FLOAT_EQ(pointSegmentDistance2D(p, p, b), 5.0f);

    const float origin[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    const float q[3] = {5, 1, 2}, e[3] = {0, 0, 1};
    float out[3];
    // The second line runs along z through (5, 1), so the x axis passes it closest at (5, 0, 0).
    // The result lies on the first line, not on the second.
    ASSERT_EQ(closestPointOnLine(origin, d, q, e, out), S_OK);
    EXPECT_FLOAT_EQ(out[0], 5.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    const float parallel[3] = {-2, 0, 0};
    // Opposite directions count as parallel too. No single point is closest, so the call fails.
    EXPECT_EQ(closestPointOnLine(origin, d, q, parallel, out), E_FAIL);
}

TEST(PickRayTest, RayTriangleSphereAndPlane)
{
    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const float down[3] = {0, 0, -1};
    struct Case {
        float origin[3];
        bool hit;
        float t;
    } cases[] = {
        {{0.25f, 0.25f, 2}, true, 2.0f},
        {{0.25f, 0.25f, -3}, true, -3.0f}, // behind the origin still counts
        {{0.75f, 0.75f, 2}, false, 0.0f}, // u + v > 1
        {{-0.1f, 0.5f, 2}, false, 0.0f},
    };
    for (const Case& k : cases) {
        float t = 99.0f;
        EXPECT_EQ(rayTriangle(k.origin, down, a, b, c, &t), k.hit);
        if (k.hit) {
            EXPECT_FLOAT_EQ(t, k.t);
        }
    }
    const float sideways[3] = {1, 0, 0};
    float t = 0.0f;
    // The ray runs parallel to the triangle's plane and never crosses it, so there is no t to
    // give.
    EXPECT_FALSE(rayTriangle(cases[0].origin, sideways, a, b, c, &t));

    const float from[3] = {0, 0, 10}, centre[3] = {0, 0, 0};
    ASSERT_EQ(raySphere(from, down, centre, 2.0f, &t), S_OK);
    // The ray meets the sphere at 8 and at 12, and the nearer one is returned.
    EXPECT_FLOAT_EQ(t, 8.0f);
    const float aside[3] = {5, 0, 10};
    EXPECT_EQ(raySphere(aside, down, centre, 2.0f, &t), E_FAIL);

    const float plane[4] = {0, 0, 1, -1}; // z = 1
    const float o[4] = {0, 0, 5, 1};
    // Starting at z = 5 and sinking 0.8 per step, the ray needs 4 / 0.8 = 5 steps to reach z = 1,
    // and 5 * 0.6 moves x to 3.
    const float steep[4] = {0.6f, 0, -0.8f, 0};
    float point[4];
    ASSERT_EQ(rayPlanePoint(o, steep, plane, point), S_OK);
    EXPECT_FLOAT_EQ(point[0], 3.0f);
    EXPECT_FLOAT_EQ(point[2], 1.0f);
    ASSERT_EQ(rayPlaneDistance(o, steep, plane, &t), S_OK);
    EXPECT_FLOAT_EQ(t, 5.0f);
    // Grazing at |den| = 0.01: too flat for a point, fine for a distance.
    const float grazing[4] = {0.99995f, 0, -0.01f, 0};
    EXPECT_EQ(rayPlanePoint(o, grazing, plane, point), E_FAIL);
    ASSERT_EQ(rayPlaneDistance(o, grazing, plane, &t), S_OK);
    // The drop of 4 at 0.01 per step takes 400 steps. The two functions have different limits, so
    // they cannot stand in for each other on flat rays.
    EXPECT_FLOAT_EQ(t, 400.0f);
    const float flat[4] = {1, 0, -0.00005f, 0};
    EXPECT_EQ(rayPlaneDistance(o, flat, plane, &t), E_FAIL);
}

TEST(PickRayTest, FacingFrameFollowsThePickPlane)
{
    float reference[16];
    setIdentityMatrix(reference);
    reference[8] = 0.0f;
    reference[9] = 1.0f; // third row (0, 1, 0)
    reference[10] = 0.0f;
    reference[12] = 5.0f;
    reference[13] = 6.0f;
    reference[14] = 7.0f;
    Holder<IViewCamera> camera = cameraAt(kTilted, 1);
    float out[16];
    ASSERT_EQ(facingFrame(out, camera.get(), reference), S_OK);
    // n = (0, 0, 1): row 0 = (0, 1, 0) x n, row 1 = row 0 x n.
    const float expected[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    Holder<IViewCamera> fixed = cameraAt(kTilted, 4101);
    ASSERT_EQ(facingFrame(out, fixed.get(), reference), S_OK);
    // For this projection type the axes are those of the identity. Among the first 12 elements, i
    // % 5 == 0 picks 0, 5 and 10, the diagonal. The position still comes from the reference
    // matrix.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(out[12], 5.0f);
}

TEST(PickRayTest, SelectionComesFromTheRegisteredContext)
{
    Holder<IUnknown> selected;
    // Clears whatever an earlier test may have registered, so that the first failure is really the
    // case without a context.
    ASSERT_EQ(registerApplicationContext(nullptr), S_OK);
    EXPECT_EQ(getSelection(selected.put()), E_FAIL);

    Holder<testing::FakeApplicationContext> context;
    ASSERT_EQ((createObject<testing::FakeApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    EXPECT_EQ(getSelection(selected.put()), E_FAIL); // no holder yet
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    context->selectionHolder = holder.get();
    Holder<IViewCamera> camera = cameraAt(kTilted, 1);
    ASSERT_EQ(holder->Set(camera.get()), S_OK);
    EXPECT_EQ(getSelection(selected.put()), S_OK);
    // Compares the interface pointers, so the selection must be the very object that was set and
    // not an equal one.
    EXPECT_EQ(selected.get(), static_cast<IUnknown*>(camera.get()));
    // Leaves no registration behind for tests that run later in the same process.
    ASSERT_EQ(registerApplicationContext(nullptr), S_OK);
}

} // namespace
} // namespace vm
