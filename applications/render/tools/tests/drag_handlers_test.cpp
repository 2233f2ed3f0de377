#include "applications/render/tools/drag_handlers.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/drag_test_support.h"
#include "applications/render/tools/tests/widget_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using testing::kViewHeight;
using testing::kViewWidth;
using ViewInputModifier::LeftButton;
using ViewInputModifier::RightButton;
using ViewInputModifier::Shift;

using Vec = std::array<double, 3>;
using Mat = std::array<double, 16>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec mul(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

Mat product(const Mat& a, const Mat& b)
{
    Mat out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return out;
}

Mat matOf(const float* m)
{
    Mat out{};
    for (int i = 0; i < 16; ++i)
        out[i] = m[i];
    return out;
}

// The right-handed rotation of row vectors about the unit axis k by
// `angle` through `centre` (Rodrigues: v cos + (k x v) sin + k (k.v)(1 - cos)).
Mat rotationThrough(const Vec& k, double angle, const Vec& centre)
{
    Mat m{};
    for (int i = 0; i < 3; ++i) {
        Vec e{};
        e[i] = 1.0;
        const Vec turned = add(add(mul(e, std::cos(angle)), mul(cross(k, e), std::sin(angle))),
                               mul(k, dot(k, e) * (1.0 - std::cos(angle))));
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = turned[j];
    }
    Vec c2{};
    for (int j = 0; j < 3; ++j)
        c2[j] = centre[0] * m[j] + centre[1] * m[4 + j] + centre[2] * m[8 + j];
    const Vec shift = sub(centre, c2);
    for (int j = 0; j < 3; ++j)
        m[12 + j] = shift[j];
    m[15] = 1.0;
    return m;
}

void expectMatrixNear(const float* got, const Mat& expected, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], expected[i], tolerance) << "element " << i;
}

// The ray of the view through a pixel, in double.
struct Ray {
    Vec origin;
    Vec direction;
};

// A parent turned a quarter about z, scaled by 2 and moved, holding the
// dragged node, in a scene; the widget targets a selection of that node. The context
// gives the drags a main queue and a pivot object.
struct DragRig {
    DragRig()
    {
        EXPECT_EQ(createTaskExecutor(executor.put()), S_OK);
        context.executor = executor.get();
        context.pivot = static_cast<IPivotQueries*>(&pivot);
        EXPECT_EQ(registerApplicationContext(&context), S_OK);
        EXPECT_EQ(createGroupNode(parent.put(), u"parent"), S_OK);
        EXPECT_EQ(parent.queryTo(parentNode), S_OK);
        EXPECT_EQ(parentNode->setLocalTransform(kParent), S_OK);
        EXPECT_EQ(createSceneNodeObject(node.put()), S_OK);
        EXPECT_EQ(node->setLocalTransform(kChild), S_OK);
        EXPECT_EQ(parent->addChild(node.get()), S_OK);
        // In a scene, so that the world transforms follow the local ones.
        EXPECT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        EXPECT_EQ(scene->getRoot(root.put()), S_OK);
        EXPECT_EQ(root->addChild(parentNode.get()), S_OK);
        IUnknown* member = node.get();
        Holder<IObjectSelection> selection;
        EXPECT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
        widget.target.retain(selection.get());
    }
    ~DragRig()
    {
        (void)executor->ClearHistory();
        (void)scene->shutdown(); // attached nodes hold the scene
        EXPECT_EQ(registerApplicationContext(nullptr), S_OK);
    }

    void look(const double eye[3], const double at[3], std::uint32_t projection = ViewProjection::Perspective)
    {
        ASSERT_EQ(view.camera->setProjectionType(projection), S_OK);
        view.setPose(testing::poseLookingAt(eye, at));
        testing::fillViewBlock(view.camera.get(), kViewWidth, kViewHeight, &view.target.block);
    }
    void setPose(const double rows[16], std::uint32_t projection)
    {
        ASSERT_EQ(view.camera->setProjectionType(projection), S_OK);
        testing::Pose pose{};
        std::memcpy(pose.m, rows, sizeof pose.m);
        view.setPose(pose);
        testing::fillViewBlock(view.camera.get(), kViewWidth, kViewHeight, &view.target.block);
    }

    Ray ray(std::int32_t x, std::int32_t y)
    {
        float o[4];
        float d[4];
        EXPECT_EQ(rayFromPixel(view.camera.get(), kViewWidth, kViewHeight, static_cast<float>(x), static_cast<float>(y),
                               o, d),
                  S_OK);
        return {{o[0], o[1], o[2]}, {d[0], d[1], d[2]}};
    }
    // Where the pixel's ray meets the plane through `point` with normal `n`.
    Vec planeHit(std::int32_t x, std::int32_t y, const Vec& point, const Vec& n)
    {
        const Ray r = ray(x, y);
        const double t = dot(sub(point, r.origin), n) / dot(r.direction, n);
        return add(r.origin, mul(r.direction, t));
    }
    // The point of the line p + t d nearest to the pixel's ray.
    Vec linePoint(std::int32_t x, std::int32_t y, const Vec& p, const Vec& d)
    {
        const Ray r = ray(x, y);
        const Vec w = sub(p, r.origin);
        const double a = dot(d, d);
        const double b = dot(d, r.direction);
        const double c = dot(r.direction, r.direction);
        const double t = (b * dot(w, r.direction) - c * dot(w, d)) / (a * c - b * b);
        return add(p, mul(d, t));
    }

    ViewInputEvent event(std::uint32_t kind, std::uint32_t buttons, std::int32_t x, std::int32_t y)
    {
        return view.event(kind, buttons, x, y);
    }

    // Begins a drag on `part` as the router and the tool do, then feeds
    // every event; the first failure of process is returned.
    HRESULT drag(IViewInputHandler* handler, std::int32_t part, const std::vector<ViewInputEvent>& events)
    {
        HRESULT hr = handler->begin(&events[0]);
        if (FAILED(hr))
            return hr;
        auto* target = borrowInterface<IWidgetPartTarget>(handler);
        EXPECT_NE(target, nullptr);
        (void)target->setWidgetPart(&widget, part);
        for (const ViewInputEvent& e : events) {
            hr = handler->process(&e);
            if (FAILED(hr))
                return hr;
        }
        return hr;
    }

    // Ends the drag and runs what it submitted: true when that was one
    // undoable step.
    bool finish(IViewInputHandler* handler)
    {
        EXPECT_FALSE(executor->CanUndo());
        EXPECT_EQ(handler->end(static_cast<IViewHost*>(&view.host)), S_OK);
        EXPECT_EQ(executor->RunPending(), S_OK);
        return executor->CanUndo();
    }

    // The world offset the node's translation moved by since the start
    // (the parent's 3 x 3 is a quarter turn about z times 2).
    Vec worldMove()
    {
        const float* local = node->getLocalTransform();
        const Vec d = {local[12] - kChild[12], local[13] - kChild[13], local[14] - kChild[14]};
        return {-2.0 * d[1], 2.0 * d[0], 2.0 * d[2]};
    }

    static constexpr float kParent[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, -4, 3, 1};
    static constexpr float kChild[16] = {0.8f, 0.6f, 0, 0, -0.6f, 0.8f, 0, 0, 0, 0, 1.5f, 0, 0.3f, -0.7f, 0.2f, 1};

    testing::TestView view;
    Holder<ITaskExecutor> executor;
    testing::DragContext context;
    testing::FakePivotQueries pivot;
    testing::DragWidget widget;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> parent;
    Holder<ISceneNode> parentNode;
    Holder<ISceneNode> node;
};

Holder<IViewInputHandler> translateHandler(std::uint32_t planeMask, std::uint32_t axisMask)
{
    Holder<IViewInputHandler> handler;
    EXPECT_EQ(createTranslateHandler(handler.put(), planeMask, axisMask), S_OK);
    return handler;
}

Holder<IViewInputHandler> rotateHandler(std::uint32_t buttonMask, std::uint32_t queryValue)
{
    Holder<IViewInputHandler> handler;
    EXPECT_EQ(createRotateHandler(handler.put(), buttonMask, queryValue), S_OK);
    return handler;
}

// The tool's frame for the translate tests: a long x arrow at a point off
// the node.
constexpr float kArrowFrame[16] = {1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1.5f, 0, 12.0f, -3.5f, 3.4f, 1};
const Vec kArrowOrigin = {12.0, -3.5, 3.4};
const Vec kArrowX = {1.5, 0.0, 0.0};

// ---------------------------------------------------------------------------
// Translate

TEST(TranslateHandlerTest, AnAxisDragMovesByTheLinePointsDeltaInTheParentsFrameAndUndoesInOneStep)
{
    DragRig rig;
    const double eye[3] = {20.0, -16.0, 11.0};
    const double at[3] = {12.0, -3.0, 3.0};
    rig.look(eye, at);
    std::memcpy(rig.widget.frame, kArrowFrame, sizeof kArrowFrame);
    rig.widget.parameters[0] = 0;
    Holder<IViewInputHandler> handler = translateHandler(RightButton, LeftButton);
    const std::vector<ViewInputEvent> events = {rig.event(ViewInputKind::Press, LeftButton, 300, 250),
                                                rig.event(ViewInputKind::Move, LeftButton, 330, 245),
                                                rig.event(ViewInputKind::Move, LeftButton, 372, 236)};
    ASSERT_EQ(rig.drag(handler.get(), 0, events), S_OK);

    const Vec expected = sub(rig.linePoint(372, 236, kArrowOrigin, kArrowX),
                             rig.linePoint(300, 250, kArrowOrigin, kArrowX));
    ASSERT_GT(norm(expected), 0.1);
    const Vec moved = rig.worldMove();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(moved[i], expected[i], 1e-4) << i;
    // Only the translation row changes.
    EXPECT_EQ(std::memcmp(rig.node->getLocalTransform(), DragRig::kChild, 12 * sizeof(float)), 0);

    ASSERT_TRUE(rig.finish(handler.get()));
    ASSERT_EQ(rig.executor->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(rig.node->getLocalTransform(), DragRig::kChild, sizeof DragRig::kChild), 0);
    EXPECT_FALSE(rig.executor->CanUndo());
}

// A second button pressed mid-drag switches from the axis to the plane:
// the first event after the change only takes the new reference.
TEST(TranslateHandlerTest, ChangingTheButtonsChangesTheModeWithoutAJump)
{
    DragRig rig;
    const double eye[3] = {20.0, -16.0, 11.0};
    const double at[3] = {12.0, -3.0, 3.0};
    rig.look(eye, at);
    std::memcpy(rig.widget.frame, kArrowFrame, sizeof kArrowFrame);
    Holder<IViewInputHandler> handler = translateHandler(RightButton, LeftButton);
    const std::uint32_t both = LeftButton | RightButton;
    ASSERT_EQ(rig.drag(handler.get(), 0,
                       {rig.event(ViewInputKind::Press, LeftButton, 300, 250),
                        rig.event(ViewInputKind::Move, LeftButton, 340, 240)}),
              S_OK);
    const Vec onAxis = rig.worldMove();

    const ViewInputEvent change = rig.event(ViewInputKind::Move, both, 360, 300);
    ASSERT_EQ(handler->process(&change), S_OK);
    const Vec afterChange = rig.worldMove();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(afterChange[i], onAxis[i], 1e-6) << i;

    const ViewInputEvent inPlane = rig.event(ViewInputKind::Move, both, 390, 330);
    ASSERT_EQ(handler->process(&inPlane), S_OK);
    // The plane goes across the axis through the point the axis drag
    // reached.
    const Vec reached = rig.linePoint(340, 240, kArrowOrigin, kArrowX);
    const Vec planeMove = sub(rig.planeHit(390, 330, reached, kArrowX), rig.planeHit(360, 300, reached, kArrowX));
    const Vec expected = add(sub(reached, rig.linePoint(300, 250, kArrowOrigin, kArrowX)), planeMove);
    const Vec moved = rig.worldMove();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(moved[i], expected[i], 1e-4) << i;
    EXPECT_NEAR(planeMove[0], 0.0, 1e-9);

    // Without the plane's buttons the drag ends.
    const ViewInputEvent shiftOnly = rig.event(ViewInputKind::Move, Shift, 390, 330);
    EXPECT_EQ(handler->process(&shiftOnly), E_UNEXPECTED);
    ASSERT_TRUE(rig.finish(handler.get()));
}

TEST(TranslateHandlerTest, LookingStraightDownTheAxisMovesNothingAndTheDragGoesOn)
{
    DragRig rig;
    const double rows[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, -20, -3.5, 3.4, 1};
    rig.setPose(rows, ViewProjection::Parallel);
    std::memcpy(rig.widget.frame, kArrowFrame, sizeof kArrowFrame);
    Holder<IViewInputHandler> handler = translateHandler(RightButton, LeftButton);
    ASSERT_EQ(rig.drag(handler.get(), 0,
                       {rig.event(ViewInputKind::Press, LeftButton, 300, 200),
                        rig.event(ViewInputKind::Move, LeftButton, 350, 260),
                        rig.event(ViewInputKind::Move, LeftButton, 10, 20)}),
              S_OK);
    EXPECT_EQ(std::memcmp(rig.node->getLocalTransform(), DragRig::kChild, sizeof DragRig::kChild), 0);
    EXPECT_EQ(handler->end(static_cast<IViewHost*>(&rig.view.host)), S_OK);
}

// ---------------------------------------------------------------------------
// Rotate

// Looking straight down at the ring's centre from above.
constexpr double kTopView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 1, 2, 10, 1};

TEST(RotateHandlerTest, ARingDragAroundAFullCircleReturnsTheNodeToItsStart)
{
    DragRig rig;
    rig.setPose(kTopView, ViewProjection::Perspective);
    rig.pivot.box.frame[12] = 1.0f;
    rig.pivot.box.frame[13] = 2.0f;
    rig.widget.frame[12] = 1.0f;
    rig.widget.frame[13] = 2.0f;
    rig.widget.parameters[3] = 2;
    Holder<IViewInputHandler> handler = rotateHandler(LeftButton, 0);
    std::vector<ViewInputEvent> events;
    constexpr int kSteps = 24;
    for (int i = 0; i <= kSteps; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / kSteps;
        const auto x = static_cast<std::int32_t>(std::lround(320 + 120 * std::cos(a)));
        const auto y = static_cast<std::int32_t>(std::lround(240 + 120 * std::sin(a)));
        events.push_back(rig.event(i ? ViewInputKind::Move : ViewInputKind::Press, LeftButton, x, y));
    }
    ASSERT_EQ(rig.drag(handler.get(), 3, {events.begin(), events.begin() + kSteps / 2 + 1}), S_OK);
    // Half way round the node is turned over.
    EXPECT_NEAR(rig.node->getLocalTransform()[0], -DragRig::kChild[0], 1e-3);
    for (auto it = events.begin() + kSteps / 2 + 1; it != events.end(); ++it)
        ASSERT_EQ(handler->process(&*it), S_OK);
    expectMatrixNear(rig.node->getLocalTransform(), matOf(DragRig::kChild), 1e-4);
    ASSERT_TRUE(rig.finish(handler.get()));
}

// The plane of the drag goes through the centre moved onto the axis line
// nearest the geometry, and the turn is right-handed about the axis: the
// node's world matrix becomes world x rotation(z, angle swept).
TEST(RotateHandlerTest, APlaneDragTurnsRightHandedAboutTheAxisThroughTheGeometry)
{
    DragRig rig;
    const double eye[3] = {16.0, -15.0, 14.0};
    const double at[3] = {10.0, -4.0, 5.0};
    rig.look(eye, at);
    // The pivot's frame at the parent's origin; the ring floats above it.
    rig.pivot.box.frame[12] = 10.0f;
    rig.pivot.box.frame[13] = -4.0f;
    rig.pivot.box.frame[14] = 0.0f;
    rig.widget.frame[12] = 10.5f;
    rig.widget.frame[13] = -4.2f;
    rig.widget.frame[14] = 5.0f;
    rig.widget.parameters[3] = 2;
    ASSERT_EQ(rig.node->updateWorldTransform(), S_OK);
    const Mat world = matOf(rig.node->getWorldTransform());
    Holder<IViewInputHandler> handler = rotateHandler(LeftButton, 0);
    ASSERT_EQ(rig.drag(handler.get(), 3,
                       {rig.event(ViewInputKind::Press, LeftButton, 380, 200),
                        rig.event(ViewInputKind::Move, LeftButton, 300, 160)}),
              S_OK);

    const Vec centre = {10.0, -4.0, 5.0};
    const Vec z = {0.0, 0.0, 1.0};
    const Vec r = sub(rig.planeHit(380, 200, centre, z), centre);
    const Vec s = sub(rig.planeHit(300, 160, centre, z), centre);
    const double angle = std::atan2(dot(cross(r, s), z), dot(r, s));
    ASSERT_GT(std::fabs(angle), 0.2);
    ASSERT_EQ(rig.node->updateWorldTransform(), S_OK);
    expectMatrixNear(rig.node->getWorldTransform(), product(world, rotationThrough(z, angle, centre)), 1e-4);

    ASSERT_TRUE(rig.finish(handler.get()));
    ASSERT_EQ(rig.executor->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(rig.node->getLocalTransform(), DragRig::kChild, sizeof DragRig::kChild), 0);
}

// Beyond the sphere's silhouette the pointer travels on the front plane,
// and the turn is one radian per radius of travel there.
TEST(RotateHandlerTest, TheTrackballBeyondTheSilhouetteTurnsOneRadianPerRadius)
{
    DragRig rig;
    rig.setPose(kTopView, ViewProjection::Parallel);
    const Vec centre = {1.0, 2.0, 0.0};
    rig.pivot.box.frame[12] = 1.0f;
    rig.pivot.box.frame[13] = 2.0f;
    const Ray a = rig.ray(420, 240);
    const Ray b = rig.ray(420, 275);
    const double radius = norm(sub({a.origin[0], a.origin[1], 0.0}, centre)) / 3.0;
    const auto n = static_cast<float>(radius);
    const float frame[16] = {n, 0, 0, 0, 0, n, 0, 0, 0, 0, n, 0, 1, 2, 0, 1};
    std::memcpy(rig.widget.frame, frame, sizeof frame);
    rig.widget.parameters[kBackgroundPart] = kRotateTrackball | kRotateScreenMode;
    ASSERT_EQ(rig.node->updateWorldTransform(), S_OK);
    const Mat world = matOf(rig.node->getWorldTransform());

    const std::uint32_t buttons = LeftButton | Shift;
    Holder<IViewInputHandler> handler = rotateHandler(buttons, SelectionFrameType::PivotWorldAxes);
    ASSERT_EQ(rig.drag(handler.get(), kBackgroundPart,
                       {rig.event(ViewInputKind::Press, buttons, 420, 240),
                        rig.event(ViewInputKind::Move, buttons, 420, 275)}),
              S_OK);

    // The front plane lies half a radius towards the camera (+z here).
    const Vec p = {a.origin[0], a.origin[1], radius / 2};
    const Vec q = {b.origin[0], b.origin[1], radius / 2};
    const Vec axis = cross(sub(p, centre), sub(q, centre));
    const double angle = norm(sub(q, p)) / radius;
    ASSERT_GT(angle, 0.1);
    ASSERT_EQ(rig.node->updateWorldTransform(), S_OK);
    expectMatrixNear(rig.node->getWorldTransform(),
                     product(world, rotationThrough(mul(axis, 1.0 / norm(axis)), angle, centre)), 1e-4);

    // Letting go of Shift ends the drag.
    const ViewInputEvent withoutShift = rig.event(ViewInputKind::Move, LeftButton, 420, 290);
    EXPECT_EQ(handler->process(&withoutShift), E_FAIL);
    ASSERT_TRUE(rig.finish(handler.get()));
}

// Without a frame from the pivot object there is nothing to turn about:
// the drag ends at once and leaves no undo step.
TEST(RotateHandlerTest, WithoutAPivotObjectTheDragEndsAndRecordsNothing)
{
    DragRig rig;
    rig.setPose(kTopView, ViewProjection::Perspective);
    rig.context.pivot = nullptr;
    Holder<IViewInputHandler> handler = rotateHandler(LeftButton, 0);
    EXPECT_EQ(rig.drag(handler.get(), 3,
                       {rig.event(ViewInputKind::Press, LeftButton, 380, 200),
                        rig.event(ViewInputKind::Move, LeftButton, 300, 160)}),
              E_FAIL);
    EXPECT_FALSE(rig.finish(handler.get()));
    EXPECT_EQ(std::memcmp(rig.node->getLocalTransform(), DragRig::kChild, sizeof DragRig::kChild), 0);
}

TEST(RotateHandlerTest, WantsItsButtonsOnMovesAndPressesAndAnyKindWhileDragging)
{
    DragRig rig;
    Holder<IViewInputHandler> handler = rotateHandler(LeftButton | Shift, 0);
    struct Case {
        bool dragging;
        std::uint32_t kind;
        std::uint32_t buttons;
        std::uint32_t priority;
    };
    const Case cases[] = {
        {false, ViewInputKind::Press, LeftButton | Shift, 3000},
        {false, ViewInputKind::Move, LeftButton | Shift | RightButton, 1000},
        {false, ViewInputKind::Press, LeftButton, 0},
        {false, ViewInputKind::Click, LeftButton | Shift, 0},
        {true, ViewInputKind::Click, LeftButton | Shift, 3000},
        {true, ViewInputKind::Move, Shift, 0},
    };
    for (const Case& c : cases) {
        if (c.dragging) {
            const ViewInputEvent start = rig.event(ViewInputKind::Press, LeftButton, 0, 0);
            ASSERT_EQ(handler->begin(&start), S_OK);
        }
        const ViewInputEvent e = rig.event(c.kind, c.buttons, 0, 0);
        std::uint32_t priority = 7;
        ASSERT_EQ(handler->getPriority(&e, &priority), S_OK);
        EXPECT_EQ(priority, c.priority) << c.dragging << " " << c.kind << " " << c.buttons;
        // A drag without a part submits nothing.
        EXPECT_EQ(handler->end(static_cast<IViewHost*>(&rig.view.host)), S_OK);
    }
    EXPECT_FALSE(rig.executor->CanUndo());
}

} // namespace
} // namespace vm
