#include "applications/render/tools/box_scale.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/gizmo_tools.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/testing/pivot_scene_support.h"
#include "applications/render/tools/testing/widget_test_support.h"
#include "applications/render/tools/tests/widget_test_support.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

using testing::FakePivotQueries;
using testing::fillViewBlock;

constexpr std::uint32_t kLeft = ViewInputModifier::LeftButton;

// Row vectors in double: p x m for the point (p, 1).
void pointTimes(const double p[3], const float m[16], double out[3])
{
    for (int j = 0; j < 3; ++j)
        out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The pixel (x right, y down) a world point shows at.
std::array<double, 2> pixelOf(const RenderViewBlock& view, const double p[3])
{
    double clip[4];
    for (int j = 0; j < 4; ++j)
        clip[j] = p[0] * view.viewProjection[j] + p[1] * view.viewProjection[4 + j] +
                  p[2] * view.viewProjection[8 + j] + view.viewProjection[12 + j];
    return {(clip[0] / clip[3] + 1.0) * 0.5 * view.width, (1.0 - clip[1] / clip[3]) * 0.5 * view.height};
}

// A view looking at the origin from an oblique eye, so that every box axis
// shows as a line on screen.
struct ViewFixture : ::testing::Test {
    ViewFixture() { look(std::array<double, 3>{9, -6, 5}.data()); }
    void look(const double eye[3], const double target[3] = std::array<double, 3>{0, 0, 0}.data())
    {
        view.setPose(testing::poseLookingAt(eye, target));
        fillViewBlock(view.camera.get(), testing::kViewWidth, testing::kViewHeight, &view.target.block);
    }
    IUnknown* host() { return static_cast<IViewHost*>(&view.host); }
    const RenderViewBlock& block() { return view.target.block; }

    testing::TestView view;
    FakePivotQueries pivot;
};

// ---------------------------------------------------------------------------
// The disc geometry

struct GeometryTest : ViewFixture {
    GeometryTest()
    {
        EXPECT_EQ(createBoxScaleGeometry(geometry.put()), S_OK);
        // Axes of lengths 2, 0.5 and 1, turned about z; the box about the
        // frame's origin.
        const float frame[16] = {1.2f, 1.6f, 0, 0, -0.4f, 0.3f, 0, 0, 0, 0, 1, 0, 0.5f, -0.25f, 0.75f, 1};
        std::memcpy(pivot.box.frame, frame, sizeof frame);
        const float min[3] = {-0.5f, -2.0f, -1.5f};
        const float max[3] = {0.5f, 2.0f, 1.5f};
        std::memcpy(pivot.box.min, min, sizeof min);
        std::memcpy(pivot.box.max, max, sizeof max);
        EXPECT_EQ(geometry->bind(nullptr, &pivot), S_OK);
    }

    // The disc radius the view gives a face point: w x 16.125 over the
    // viewport height times P[1][1].
    double discRadius(const double world[3])
    {
        const RenderViewBlock& v = block();
        double w = v.viewProjection[15];
        for (int k = 0; k < 3; ++k)
            w += world[k] * v.viewProjection[4 * k + 3];
        return w * 16.125 / (v.height * v.projection[5]);
    }

    Holder<IToolGeometry> geometry;
};

TEST_F(GeometryTest, SixDiscsOfTheAxisColoursWithBlackRims)
{
    ToolPickMesh mesh;
    ASSERT_EQ(geometry->getPickMesh(host(), &mesh), S_OK);
    ASSERT_EQ(mesh.vertexCount, 390u);
    ASSERT_EQ(mesh.triangleCount, 576u);
    ASSERT_EQ(mesh.partCount, 6u);
    const std::uint32_t axisColours[3] = {0xFFFFA155u, 0xFF55FFA1u, 0xFF8055FFu};
    for (std::uint32_t t = 0; t < 576; ++t) {
        const OverlayTriangle& triangle = mesh.triangles[t];
        const std::uint32_t face = t / 96;
        ASSERT_EQ(triangle.valueIndex, face) << t;
        for (std::uint32_t corner : triangle.corners)
            ASSERT_EQ(corner / 65, face) << t;
        EXPECT_EQ(triangle.colourA, t % 96 < 32 ? axisColours[face / 2] : 0xFF000000u) << t;
        EXPECT_EQ(triangle.colourB, kToolGlowColour);
        EXPECT_EQ(triangle.colourC, kToolHighlightColour);
    }
    // The inner fan, then the rim's two triangles per step.
    const OverlayTriangle& last = mesh.triangles[31];
    EXPECT_EQ(last.corners[0], 0u);
    EXPECT_EQ(last.corners[1], 32u);
    EXPECT_EQ(last.corners[2], 1u);
    const OverlayTriangle& rim = mesh.triangles[5 * 96 + 94];
    const std::uint32_t base = 5 * 65;
    EXPECT_EQ(rim.corners[0], base + 64);
    EXPECT_EQ(rim.corners[1], base + 33);
    EXPECT_EQ(rim.corners[2], base + 1);
}

// Each disc stands four radii before its face's centre, faces the camera
// and spans about 8 pixels on screen; the world matrix is the box frame
// with unit axes.
TEST_F(GeometryTest, DiscsStandBeforeTheirFacesFacingTheViewer)
{
    ToolPickMesh mesh;
    ASSERT_EQ(geometry->getPickMesh(host(), &mesh), S_OK);
    const float lengths[3] = {2.0f, 0.5f, 1.0f};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(mesh.world[4 * k + j], pivot.box.frame[4 * k + j] / lengths[k], 1e-6f) << k << j;
    for (int j = 12; j < 16; ++j)
        EXPECT_EQ(mesh.world[j], pivot.box.frame[j]);

    const double forward[3] = {block().cameraToWorld[8], block().cameraToWorld[9], block().cameraToWorld[10]};
    for (std::uint32_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        const std::uint32_t axis = face / 2;
        // The face's centre in the world and the outward unit axis.
        double local[3] = {0, 0, 0};
        local[axis] = (face & 1) ? pivot.box.max[axis] : pivot.box.min[axis];
        double faceCentre[3];
        pointTimes(local, pivot.box.frame, faceCentre);
        double outward[3];
        for (int j = 0; j < 3; ++j)
            outward[j] = ((face & 1) ? 1.0 : -1.0) * pivot.box.frame[4 * axis + j] / lengths[axis];
        const double s = discRadius(faceCentre);
        const float* vertices = mesh.vertices + face * 65 * 4;
        double centre[3];
        const double centreLocal[3] = {vertices[0], vertices[1], vertices[2]};
        pointTimes(centreLocal, mesh.world, centre);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(centre[j], faceCentre[j] + 4.0 * s * outward[j], 1e-4) << j;
        for (int v = 1; v < 65; ++v) {
            const double p[3] = {vertices[v * 4], vertices[v * 4 + 1], vertices[v * 4 + 2]};
            double world[3];
            pointTimes(p, mesh.world, world);
            const double offset[3] = {world[0] - centre[0], world[1] - centre[1], world[2] - centre[2]};
            EXPECT_NEAR(std::sqrt(dot(offset, offset)), (v <= 32 ? 0.7 : 1.0) * s, 1e-5) << v;
            EXPECT_NEAR(dot(offset, forward), 0.0, 1e-5) << v;
            EXPECT_EQ(vertices[v * 4 + 3], 1.0f);
        }
        // The outer circle on screen: 8.0625 pixels at the face point's
        // depth, less at the disc's own.
        const double rimLocal[3] = {vertices[33 * 4], vertices[33 * 4 + 1], vertices[33 * 4 + 2]};
        double rim[3];
        pointTimes(rimLocal, mesh.world, rim);
        const auto a = pixelOf(block(), centre);
        const auto b = pixelOf(block(), rim);
        EXPECT_NEAR(std::hypot(a[0] - b[0], a[1] - b[1]), 8.0625 * s / discRadius(centre), 0.01);
    }
}

TEST_F(GeometryTest, EveryMeshIsNewAndWrittenInPlace)
{
    ToolPickMesh first;
    ASSERT_EQ(geometry->getPickMesh(host(), &first), S_OK);
    EXPECT_EQ(first.changeCounter, 0u);
    look(std::array<double, 3>{-4, 8, 2}.data());
    ToolPickMesh second;
    ASSERT_EQ(geometry->getPickMesh(host(), &second), S_OK);
    EXPECT_EQ(second.changeCounter, 1u);
    EXPECT_EQ(second.vertices, first.vertices);
    EXPECT_EQ(second.triangles, first.triangles);
    EXPECT_EQ(second.glow, first.glow);
    ASSERT_EQ(geometry->invalidate(), S_OK);
    // A highlight changes the glow, not the counter.
    EXPECT_TRUE(geometry->setHighlight(3));
    EXPECT_FALSE(geometry->setHighlight(3));
    ToolPickMesh third;
    ASSERT_EQ(geometry->getPickMesh(host(), &third), S_OK);
    EXPECT_EQ(third.changeCounter, 3u);
    const float lit[6] = {0, 0, 0, 5, 0, 0};
    EXPECT_EQ(std::memcmp(third.glow, lit, sizeof lit), 0);
    EXPECT_TRUE(geometry->setHighlight(kNoHighlightedPart));
    EXPECT_EQ(third.glow[3], 0.0f);
    EXPECT_EQ(geometry->getHighlightedPart(), kNoHighlightedPart);

    // The renderer sees the same mesh and a new version every frame.
    Holder<IOverlayGeometry> overlay;
    ASSERT_EQ(geometry.queryTo(overlay), S_OK);
    OverlayMesh drawn;
    ASSERT_EQ(overlay->getOverlayMesh(host(), &drawn), S_OK);
    EXPECT_EQ(drawn.positionCount, 390u);
    EXPECT_EQ(drawn.triangleCount, 576u);
    EXPECT_EQ(drawn.valueCount, 6u);
    EXPECT_EQ(drawn.version, 4);
    Holder<IRenderable> renderable;
    ASSERT_EQ(geometry.queryTo(renderable), S_OK);
    EXPECT_EQ(renderable->getViewMask(), 1u);
    GUID kind{};
    EXPECT_EQ(*renderable->getKind(&kind), IOverlayGeometry::IID_);
}

// Without a box there is nothing to draw or hit, and the counter holds.
TEST_F(GeometryTest, NoBoxGivesNoPartsAndKeepsTheCounter)
{
    ToolPickMesh mesh;
    ASSERT_EQ(geometry->getPickMesh(host(), &mesh), S_OK);
    for (HRESULT answer : {S_FALSE, E_ACCESSDENIED}) {
        pivot.result = answer;
        mesh.world[0] = 7.0f;
        EXPECT_EQ(geometry->getPickMesh(host(), &mesh), answer);
        EXPECT_EQ(mesh.vertexCount, 0u);
        EXPECT_EQ(mesh.triangleCount, 0u);
        EXPECT_EQ(mesh.partCount, 0u);
        EXPECT_EQ(mesh.vertices, nullptr);
        EXPECT_EQ(mesh.triangles, nullptr);
        EXPECT_EQ(mesh.glow, nullptr);
        EXPECT_EQ(std::memcmp(mesh.world, testing::kIdentity16, sizeof mesh.world), 0);
        EXPECT_EQ(mesh.changeCounter, 1u);
    }
    Holder<IOverlayGeometry> overlay;
    ASSERT_EQ(geometry.queryTo(overlay), S_OK);
    OverlayMesh drawn;
    pivot.result = S_FALSE;
    EXPECT_EQ(overlay->getOverlayMesh(host(), &drawn), E_FAIL);
    ASSERT_EQ(geometry->unbind(), S_OK);
    float frame[16];
    EXPECT_EQ(geometry->getFrame(host(), frame), E_FAIL);
    EXPECT_EQ(geometry->getPickMesh(host(), &mesh), E_FAIL);
    EXPECT_EQ(mesh.partCount, 0u);
}

// A widget with discs among others: nothing is hit while the box is
// missing.
TEST_F(GeometryTest, TheToolHitsADiscOnlyWhileThereIsABox)
{
    Holder<IWidget> tool;
    ASSERT_EQ(createBoxScaleController(tool.put()), S_OK);
    EXPECT_EQ(std::u16string(tool->getName()), kBoxScaleToolName);
    Holder<IToolGeometry> own;
    ASSERT_EQ(tool->getGeometry(own.put()), S_OK);
    ASSERT_EQ(own->bind(nullptr, &pivot), S_OK);
    ASSERT_EQ(tool->updatePartMask(0, host()), S_OK);
    // Aim at the maximum-X disc's centre.
    ToolPickMesh mesh;
    ASSERT_EQ(own->getPickMesh(host(), &mesh), S_OK);
    // The middle of the disc's first inner triangle.
    double disc[3] = {0, 0, 0};
    for (std::uint32_t corner : mesh.triangles[96].corners)
        for (int j = 0; j < 3; ++j)
            disc[j] += mesh.vertices[corner * 4 + j] / 3.0;
    double world[3];
    pointTimes(disc, mesh.world, world);
    const float eye[4] = {block().cameraToWorld[12], block().cameraToWorld[13], block().cameraToWorld[14], 1.0f};
    const float toward[4] = {static_cast<float>(world[0] - eye[0]), static_cast<float>(world[1] - eye[1]),
                             static_cast<float>(world[2] - eye[2]), 0.0f};
    float distance = 0.0f;
    std::int32_t part = -1;
    ASSERT_EQ(tool->rayHit(host(), host(), eye, toward, &distance, &part), S_OK);
    EXPECT_EQ(part, 1);
    EXPECT_NEAR(distance, 1.0f, 1e-3f);
    pivot.result = S_FALSE;
    ASSERT_EQ(tool->rayHit(host(), host(), eye, toward, &distance, &part), S_OK);
    EXPECT_EQ(distance, kNoHitDistance);
}

// ---------------------------------------------------------------------------
// The face-scale handler

// A registered context whose pivot object is the fixture's and whose main
// queue is a real executor.
class DragContext final : public ComObject<DragContext, IApplicationContext, IPivotProvider> {
public:
    DragContext() { setInitialReferenceCount(1); }
    HRESULT pumpApplication() override { return S_OK; }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    HRESULT getTaskExecutor(ITaskExecutor** out) override { return executor.copyTo(out); }
    HRESULT getObjectCache(IObjectCache**) override { return E_FAIL; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry**) override { return E_FAIL; }
    std::uint32_t getMainThreadId() override { return 1; }
    HRESULT getPivot(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = pivot;
        if (pivot)
            pivot->AddRef();
        return pivot ? S_OK : E_FAIL;
    }
    Holder<ITaskExecutor> executor;
    IUnknown* pivot = nullptr;
};

// A box node under a turned, scaled and moved parent, selected as the
// tool's target; the pivot reports the node's unit cube in the world.
struct HandlerTest : ViewFixture {
    HandlerTest()
    {
        EXPECT_EQ(createTaskExecutor(context.executor.put()), S_OK);
        context.pivot = static_cast<IPivotQueries*>(&pivot);
        EXPECT_EQ(registerApplicationContext(&context), S_OK);

        // The scene's "reconstruction" is turned a quarter about z,
        // scaled by 2 and moved.
        EXPECT_EQ(createSceneNodeObject(node.put()), S_OK);
        // Half-extents 0.75, 0.5 and 0.25 in the parent, turned about x.
        const float local[16] = {0.75f, 0, 0, 0, 0, 0.3f, 0.4f, 0, 0, -0.15f, 0.2f, 0, 0.1f, 0.2f, -0.3f, 1};
        EXPECT_EQ(scene.group->addChild(node.get()), S_OK);
        EXPECT_EQ(node->setLocalTransform(local), S_OK);
        std::memcpy(start, local, sizeof start);
        lookAtTheBox();

        IUnknown* member = node.get();
        EXPECT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
        EXPECT_EQ(createBoxScaleController(tool.put()), S_OK);
        EXPECT_EQ(tool->setTarget(selection.get()), S_OK);
        ViewInputEvent probe = view.event(ViewInputKind::Press, kLeft, 0, 0);
        EXPECT_EQ(tool->findHandler(&probe, 0, handler.put()), S_OK);
    }
    void lookAtTheBox()
    {
        const float* w = world();
        const double centre[3] = {w[12], w[13], w[14]};
        const double eye[3] = {centre[0] + 9, centre[1] - 6, centre[2] + 5};
        look(eye, centre);
        reportBox();
    }
    ~HandlerTest() override
    {
        (void)context.executor->ClearHistory();
        EXPECT_EQ(registerApplicationContext(nullptr), S_OK);
    }

    const float* world()
    {
        EXPECT_EQ(node->updateWorldTransform(), S_OK);
        return node->getWorldTransform();
    }
    // The node's unit cube in the world, as the pivot manager reports it:
    // unit axes, half-extents as the corners.
    void reportBox()
    {
        const float* w = world();
        for (int k = 0; k < 3; ++k) {
            const double length = std::sqrt(double(w[4 * k]) * w[4 * k] + double(w[4 * k + 1]) * w[4 * k + 1] +
                                            double(w[4 * k + 2]) * w[4 * k + 2]);
            for (int j = 0; j < 3; ++j)
                pivot.box.frame[4 * k + j] = static_cast<float>(w[4 * k + j] / length);
            pivot.box.frame[4 * k + 3] = 0.0f;
            pivot.box.min[k] = static_cast<float>(-length);
            pivot.box.max[k] = static_cast<float>(length);
        }
        std::memcpy(pivot.box.frame + 12, w + 12, 4 * sizeof(float));
    }
    // The half-extent along cube axis k in the world.
    double axisLength(int k)
    {
        const float* w = world();
        return std::sqrt(double(w[4 * k]) * w[4 * k] + double(w[4 * k + 1]) * w[4 * k + 1] +
                         double(w[4 * k + 2]) * w[4 * k + 2]);
    }
    // The world point of the cube point p.
    void cubePoint(const double p[3], double out[3]) { pointTimes(p, world(), out); }

    // Where the ray through the pixel passes nearest the line c + t u
    // (by the normal equations of the two lines, in double).
    double closestAlong(const double c[3], const double u[3], int x, int y)
    {
        float o[4];
        float v[4];
        EXPECT_EQ(rayFromPixel(view.camera.get(), testing::kViewWidth, testing::kViewHeight, float(x), float(y), o, v),
                  S_OK);
        const double dv[3] = {v[0], v[1], v[2]};
        const double w[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
        const double a = dot(u, u), b = dot(u, dv), cc = dot(dv, dv), d = dot(u, w), e = dot(dv, w);
        return (b * e - cc * d) / (a * cc - b * b);
    }

    ViewInputEvent at(std::array<double, 2> pixel, std::uint32_t modifiers = kLeft)
    {
        return view.event(ViewInputKind::Move, modifiers, static_cast<std::int32_t>(std::lround(pixel[0])),
                          static_cast<std::int32_t>(std::lround(pixel[1])));
    }
    // begin, the widget's part, and process for every event.
    HRESULT drag(std::int32_t part, const std::vector<ViewInputEvent>& events)
    {
        VM_RETURN_IF_FAILED(handler->begin(&events[0]));
        Holder<IWidgetPartTarget> target;
        VM_RETURN_IF_FAILED(handler.queryTo(target));
        VM_RETURN_IF_FAILED(target->setWidgetPart(tool.get(), part));
        for (const ViewInputEvent& event : events)
            VM_RETURN_IF_FAILED(handler->process(&event));
        return S_OK;
    }

    DragContext context;
    testing::PivotScene scene;
    Holder<ISceneNode> node;
    Holder<IObjectSelection> selection;
    Holder<IWidget> tool;
    Holder<IViewInputHandler> handler;
    float start[16] = {};
};

// Each face drags along its own axis with the opposite face fixed: a disc
// pulled outwards grows its axis by the pointer's travel along it, and the
// other axes keep their lengths.
TEST_F(HandlerTest, EachFaceScalesItsAxisAboutTheOppositeFace)
{
    const double lengths[3] = {axisLength(0), axisLength(1), axisLength(2)};
    for (std::int32_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        ASSERT_EQ(node->setLocalTransform(start), S_OK);
        const int axis = face / 2;
        const double sign = (face & 1) ? 1.0 : -1.0;
        double centre[3];
        const double zero[3] = {0, 0, 0};
        cubePoint(zero, centre);
        double faceLocal[3] = {0, 0, 0};
        faceLocal[axis] = sign;
        double farLocal[3] = {0, 0, 0};
        farLocal[axis] = 2.0 * sign;
        double oppositeLocal[3] = {0, 0, 0};
        oppositeLocal[axis] = -sign;
        double faceWorld[3];
        double farWorld[3];
        double opposite[3];
        cubePoint(faceLocal, faceWorld);
        cubePoint(farLocal, farWorld);
        cubePoint(oppositeLocal, opposite);
        double u[3];
        for (int j = 0; j < 3; ++j)
            u[j] = faceWorld[j] - centre[j];
        const ViewInputEvent press = at(pixelOf(block(), faceWorld));
        const ViewInputEvent release = at(pixelOf(block(), farWorld));
        ASSERT_EQ(drag(face, {press, release}), S_OK);
        ASSERT_EQ(handler->end(host()), S_OK);

        // Along u the face moved by the pointer's travel.
        const double travel = closestAlong(centre, u, release.x, release.y) - closestAlong(centre, u, press.x, press.y);
        const double half = std::sqrt(dot(u, u));
        for (int k = 0; k < 3; ++k) {
            const double expected = k == axis ? half * (1.0 + travel / 2.0) : lengths[k];
            EXPECT_NEAR(axisLength(k), expected, 1e-4 * half) << k;
        }
        EXPECT_GT(travel, 0.3);
        double oppositeNow[3];
        cubePoint(oppositeLocal, oppositeNow);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(oppositeNow[j], opposite[j], 1e-4) << j;
    }
}

// The maximum X face pulled out until it lies twice as far from the
// minimum face, over several events: the X extent doubles, the minimum
// face stays, and the whole drag is one undo step.
TEST_F(HandlerTest, DoublingTheXExtentIsOneUndoStep)
{
    const double minFace[3] = {-1, 0, 0};
    double fixed[3];
    cubePoint(minFace, fixed);
    double points[4][3];
    const double along[4] = {1.0, 1.5, 2.5, 3.0};
    for (int i = 0; i < 4; ++i) {
        const double p[3] = {along[i], 0, 0};
        cubePoint(p, points[i]);
    }
    std::vector<ViewInputEvent> events;
    for (const auto& p : points)
        events.push_back(at(pixelOf(block(), p)));
    const double lengthBefore = axisLength(0);
    double centre[3];
    const double zero[3] = {0, 0, 0};
    cubePoint(zero, centre);
    const double u[3] = {world()[0], world()[1], world()[2]};
    const double travel = closestAlong(centre, u, events.back().x, events.back().y) -
                          closestAlong(centre, u, events.front().x, events.front().y);
    ASSERT_EQ(drag(1, events), S_OK);
    ASSERT_EQ(handler->end(host()), S_OK);
    ASSERT_EQ(context.executor->RunPending(), S_OK);

    // The steps between make no difference: the whole travel counts.
    EXPECT_NEAR(axisLength(0), lengthBefore * (1.0 + travel / 2.0), 1e-4 * lengthBefore);
    // Up to where the whole pixels put the rays.
    EXPECT_NEAR(axisLength(0) / lengthBefore, 2.0, 0.02);
    double stays[3];
    cubePoint(minFace, stays);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(stays[j], fixed[j], 1e-4) << j;
    float after[16];
    std::memcpy(after, node->getLocalTransform(), sizeof after);

    ASSERT_TRUE(context.executor->CanUndo());
    ASSERT_EQ(context.executor->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), start, sizeof start), 0);
    EXPECT_FALSE(context.executor->CanUndo());
    ASSERT_EQ(context.executor->Redo(), S_OK);
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), after, sizeof after), 0);
}

// Dragged across the opposite face the box moves instead of turning
// inside out: axes as they were, the centre shifted by the travel.
TEST_F(HandlerTest, AFaceDraggedAcrossTheOppositeOneMovesTheBox)
{
    const double maxFace[3] = {1, 0, 0};
    const double beyond[3] = {-2, 0, 0};
    double from[3];
    double to[3];
    cubePoint(maxFace, from);
    cubePoint(beyond, to);
    const ViewInputEvent press = at(pixelOf(block(), from));
    const ViewInputEvent release = at(pixelOf(block(), to));
    float worldBefore[16];
    std::memcpy(worldBefore, world(), sizeof worldBefore);
    ASSERT_EQ(drag(1, {press, release}), S_OK);
    ASSERT_EQ(handler->end(host()), S_OK);

    const double centre[3] = {worldBefore[12], worldBefore[13], worldBefore[14]};
    const double u[3] = {worldBefore[0], worldBefore[1], worldBefore[2]};
    const double travel = closestAlong(centre, u, release.x, release.y) - closestAlong(centre, u, press.x, press.y);
    EXPECT_LT(travel, -2.0);
    const float* w = world();
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(w[i], worldBefore[i], 1e-5f) << i;
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(w[12 + j], worldBefore[12 + j] + travel * u[j], 1e-4) << j;
}

// A ray along the drag axis ends the drag with E_FAIL and changes nothing;
// so does an event without the left button.
TEST_F(HandlerTest, ARayAlongTheAxisOrALostButtonEndsTheDragUnchanged)
{
    // Looking straight down the box's X axis, which the parent turned onto
    // the world's y axis.
    const double zero[3] = {0, 0, 0};
    const double ahead[3] = {4, 0, 0};
    double centre[3];
    double eye[3];
    cubePoint(zero, centre);
    cubePoint(ahead, eye);
    view.setPose(testing::poseLookingAt(eye, centre));
    fillViewBlock(view.camera.get(), testing::kViewWidth, testing::kViewHeight, &view.target.block);
    reportBox();
    const ViewInputEvent aside = view.event(ViewInputKind::Move, kLeft, 300, 250);
    const ViewInputEvent along = view.event(ViewInputKind::Move, kLeft, 320, 240);
    ASSERT_EQ(drag(1, {aside}), S_OK);
    EXPECT_EQ(handler->process(&along), E_FAIL);
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), start, sizeof start), 0);
    ASSERT_EQ(handler->end(host()), S_OK);

    lookAtTheBox();
    const ViewInputEvent first = view.event(ViewInputKind::Move, kLeft, 300, 250);
    const ViewInputEvent released = view.event(ViewInputKind::Move, 0, 350, 260);
    ASSERT_EQ(drag(1, {first}), S_OK);
    EXPECT_EQ(handler->process(&released), E_FAIL);
    EXPECT_EQ(std::memcmp(node->getLocalTransform(), start, sizeof start), 0);
    ASSERT_EQ(handler->end(host()), S_OK);
}

// The region box as the program has it: a marker node under the
// reconstruction, its box reported by the selection's pivot manager. The
// maximum-X disc stands at the face centre plus four disc radii along X;
// dragged out along X, the half-extent grows by half the pointer's travel
// along X and the centre follows by as much, the axes unturned.
TEST_F(HandlerTest, TheMarkersFaceDiscDragsItsFaceByThePointersTravel)
{
    Holder<ISceneNode> marker;
    ASSERT_EQ(createMarkerNode(u"reconstructionBox", marker.put()), S_OK);
    ASSERT_EQ(scene.group->addChild(marker.get()), S_OK);
    const float box[16] = {0.6f, 0.8f, 0, 0, -0.4f, 0.3f, 0, 0, 0, 0, 0.25f, 0, 0.3f, -0.2f, 0.1f, 1};
    ASSERT_EQ(marker->setLocalTransform(box), S_OK);
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    Holder<IPivotManager> manager;
    ASSERT_EQ(createPivotManager(manager.put(), holder.get()), S_OK);
    context.pivot = manager.get();
    IUnknown* member = marker.get();
    Holder<IObjectSelection> region;
    ASSERT_EQ(createObjectSelection(region.put(), 1, &member), S_OK);
    ASSERT_EQ(tool->setTarget(region.get()), S_OK);
    ASSERT_EQ(tool->attachWidget(nullptr), S_OK);

    ASSERT_EQ(marker->updateWorldTransform(), S_OK);
    float before[16];
    std::memcpy(before, marker->getWorldTransform(), sizeof before);
    const double half = std::sqrt(dot(std::array<double, 3>{before[0], before[1], before[2]}.data(),
                                      std::array<double, 3>{before[0], before[1], before[2]}.data()));
    const double unitX[3] = {before[0] / half, before[1] / half, before[2] / half};
    const double centre[3] = {before[12], before[13], before[14]};
    double face[3];
    for (int j = 0; j < 3; ++j)
        face[j] = centre[j] + half * unitX[j];
    look(std::array<double, 3>{centre[0] + 2, centre[1] - 7, centre[2] + 4}.data(), centre);

    Holder<IToolGeometry> geometry;
    ASSERT_EQ(tool->getGeometry(geometry.put()), S_OK);
    ToolPickMesh mesh;
    ASSERT_EQ(geometry->getPickMesh(host(), &mesh), S_OK);
    const double discLocal[3] = {mesh.vertices[65 * 4], mesh.vertices[65 * 4 + 1], mesh.vertices[65 * 4 + 2]};
    double disc[3];
    pointTimes(discLocal, mesh.world, disc);
    double w = block().viewProjection[15];
    for (int k = 0; k < 3; ++k)
        w += face[k] * block().viewProjection[4 * k + 3];
    const double s = w * 16.125 / (block().height * block().projection[5]);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(disc[j], face[j] + 4.0 * s * unitX[j], 1e-5) << j;

    // 60 pixels further along X's direction on screen.
    double ahead[3];
    for (int j = 0; j < 3; ++j)
        ahead[j] = disc[j] + unitX[j];
    const auto from = pixelOf(block(), disc);
    const auto toward = pixelOf(block(), ahead);
    const double length = std::hypot(toward[0] - from[0], toward[1] - from[1]);
    const std::array<double, 2> to = {from[0] + 60.0 * (toward[0] - from[0]) / length,
                                      from[1] + 60.0 * (toward[1] - from[1]) / length};
    const ViewInputEvent press = at(from);
    const ViewInputEvent release = at(to);
    ASSERT_EQ(drag(1, {press, release}), S_OK);
    ASSERT_EQ(handler->end(host()), S_OK);

    const double delta = closestAlong(centre, unitX, release.x, release.y) -
                         closestAlong(centre, unitX, press.x, press.y);
    EXPECT_GT(delta, 0.1);
    ASSERT_EQ(marker->updateWorldTransform(), S_OK);
    const float* after = marker->getWorldTransform();
    for (int k = 0; k < 3; ++k) {
        const double lengthBefore = std::sqrt(double(before[4 * k]) * before[4 * k] +
                                              double(before[4 * k + 1]) * before[4 * k + 1] +
                                              double(before[4 * k + 2]) * before[4 * k + 2]);
        const double lengthAfter = std::sqrt(double(after[4 * k]) * after[4 * k] +
                                             double(after[4 * k + 1]) * after[4 * k + 1] +
                                             double(after[4 * k + 2]) * after[4 * k + 2]);
        EXPECT_NEAR(lengthAfter, k == 0 ? half + delta / 2.0 : lengthBefore, 1e-4) << k;
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(after[4 * k + j] / lengthAfter, before[4 * k + j] / lengthBefore, 1e-5) << k << j;
    }
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(after[12 + j], centre[j] + delta / 2.0 * unitX[j], 1e-4) << j;
    ASSERT_EQ(tool->detachWidget(nullptr), S_OK);
}

TEST_F(HandlerTest, WantsTheLeftButtonForMovesAndPressesOrWhileDragging)
{
    using namespace ViewInputModifier;
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        bool dragging;
        std::uint32_t priority;
    };
    const Case cases[] = {
        {ViewInputKind::Press, LeftButton, false, 3000},
        {ViewInputKind::Move, LeftButton, false, 3000},
        {ViewInputKind::Move, LeftButton | Shift, false, 1000},
        {ViewInputKind::Move, RightButton, false, 0},
        {ViewInputKind::Click, LeftButton, false, 0},
        {ViewInputKind::Click, LeftButton, true, 3000},
        {ViewInputKind::Wheel, LeftButton | Control, true, 1000},
        {ViewInputKind::Move, 0, true, 0},
    };
    for (const Case& c : cases) {
        const ViewInputEvent event = view.event(c.kind, c.modifiers, 10, 10);
        if (c.dragging) {
            ASSERT_EQ(handler->begin(&event), S_OK);
        }
        std::uint32_t priority = 77;
        ASSERT_EQ(handler->getPriority(&event, &priority), S_OK);
        EXPECT_EQ(priority, c.priority) << c.kind << " " << c.modifiers << " " << c.dragging;
        ASSERT_EQ(handler->end(host()), S_OK);
    }
    EXPECT_TRUE(handler->wantsCapture());
    // A drag that never learnt its part has nothing to submit.
    EXPECT_FALSE(context.executor->HasPending());
}

// The tool binds its one handler to the six discs with the face as
// parameter, and a binding that fails gives no tool.
TEST(BoxScaleControllerTest, OneHandlerOnTheSixDiscs)
{
    Holder<IWidget> tool;
    EXPECT_EQ(createBoxScaleController(nullptr), E_POINTER);
    ASSERT_EQ(createBoxScaleController(tool.put()), S_OK);
    ViewInputEvent press;
    press.kind = ViewInputKind::Press;
    press.modifiers = kLeft;
    Holder<IViewInputHandler> first;
    ASSERT_EQ(tool->findHandler(&press, 0, first.put()), S_OK);
    for (std::int32_t part = 0; part < 6; ++part) {
        Holder<IViewInputHandler> bound;
        ASSERT_EQ(tool->findHandler(&press, part, bound.put()), S_OK);
        EXPECT_EQ(bound.get(), first.get());
        EXPECT_EQ(tool->getHandlerParameter(part, first.get()), static_cast<std::uint32_t>(part));
    }
    Holder<IViewInputHandler> none;
    EXPECT_EQ(tool->findHandler(&press, 6, none.put()), S_FALSE);
    EXPECT_EQ(tool->findHandler(&press, kBackgroundPart, none.put()), S_FALSE);

    Holder<IWidget> refusing = testing::makeFakeWidget(u"BoxScale");
    EXPECT_EQ(bindFaceScaleHandler(refusing.get(), first.get()), E_NOTIMPL);
    EXPECT_EQ(bindFaceScaleHandler(tool.get(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
