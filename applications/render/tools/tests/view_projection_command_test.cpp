/*
 * Tests the command that switches a view's camera to another projection while the pivot keeps its
 * place on the target. A test sets the camera's pose with lookAt, runs the command directly or
 * through a task executor, and then looks at the projection type, the node's transform and the
 * point where pixelOf puts the pivot. TestView supplies the camera and the target size and
 * TestPivot the pivot, and both can be made to fail. Poses that must be kept or restored are
 * compared bit by bit, computed positions within 1e-4.
 */
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/view_projection_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {
namespace {

struct Point {
    double x, y, z;
};

Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(const Point& a) { return std::sqrt(dot(a, a)); }
// The length must not be zero, since there is no guard against dividing by it.
Point unit(const Point& a) { return {a.x / length(a), a.y / length(a), a.z / length(a)}; }
Point cross(const Point& a, const Point& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The matrices are stored row by row, so row r starts at element 4 * r. Row 3, elements 12 to 14,
// is the position; the fourth column is left out.
Point rowOf(const float* m, int r) { return {m[4 * r], m[4 * r + 1], m[4 * r + 2]}; }

// The view's side of the command: a target of 640 x 480 drawing with one
// camera.
class TestView final : public ComObject<TestView, IRenderTarget> {
public:
    TestView()
    {
        std::memset(&block_, 0, sizeof block_);
        block_.width = 640;
        block_.height = 480;
    }
    const RenderViewBlock* getViewBlock() override { return &block_; }
    // A size of 0 x 0 stands for a target that has not been sized yet.
    void resize(std::uint32_t width, std::uint32_t height)
    {
        block_.width = width;
        block_.height = height;
    }
    IUnknown* getWindowHost() override { return nullptr; }
    // The result is cleared first, so a failing call leaves null behind. On success the caller
    // gets a reference of its own and has to release it.
    HRESULT getCamera(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!camera)
            return E_FAIL;
        *out = camera.get();
        (*out)->AddRef();
        return S_OK;
    }
    // Public so that a test can take the camera away while a command still refers to the view.
    Holder<IViewCamera> camera;

private:
    RenderViewBlock block_;
};

// A pivot with world axes at a fixed origin, or one that fails.
class TestPivot final : public ComObject<TestPivot, ISelectionFrameSource> {
public:
    HRESULT computeSelectionFrame(std::uint32_t frameType, IUnknown*, float out[16]) override
    {
        // Noted before the failure check, so the type asked for is known even when the pivot
        // fails. In that case out is not written.
        askedType = frameType;
        if (fails)
            return E_FAIL;
        const float frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, origin[0], origin[1], origin[2], 1};
        std::memcpy(out, frame, sizeof frame);
        return S_OK;
    }
    float origin[3] = {1.0f, 2.0f, 0.5f};
    bool fails = false;
    std::uint32_t askedType = 0;
};

// Where a world point lands on the target, in normalised device units,
// from the camera's matrices (the pose's rows are orthonormal, so the
// world-to-camera step is the transposed rotation).
struct Pixel {
    double x, y;
};

Pixel pixelOf(IViewCamera* camera, const Point& p)
{
    float c[16];
    float proj[16];
    EXPECT_EQ(camera->getCameraMatrix(c), S_OK);
    EXPECT_EQ(camera->getProjectionMatrix(proj, 640, 480), S_OK);
    const Point d = minus(p, rowOf(c, 3));
    const double qx = dot(d, rowOf(c, 0));
    const double qy = dot(d, rowOf(c, 1));
    const double qz = dot(d, rowOf(c, 2));
    // In a matrix for row vectors element 11 carries the depth into w. It is nonzero for a
    // perspective, where a point 2 to the right at depth 4 lands at 0.5 * proj[0]. It is zero for
    // a parallel projection, where the same point lands at 2 * proj[0] whatever its depth.
    const double w = proj[11] != 0.0f ? qz : 1.0;
    return {qx * proj[0] / w, qy * proj[5] / w};
}

template <class T>
Holder<T> made()
{
    Holder<T> object;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((createObject<T, T>(object.put())), S_OK);
    return object;
}

class ViewProjectionCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createViewCamera(view_->camera.put()), S_OK);
        // Camera and scene node are two interfaces of one object: the tests set the projection
        // through the camera and the pose through node_.
        node_ = queryNode<ISceneNode>(view_->camera.get());
        ASSERT_TRUE(node_);
        lookAt({-3, -6, 4}, {2, 1, 0});
    }

    void lookAt(const Point& eye, const Point& target)
    {
        // World z serves as the up direction, so eye and target must not lie on one vertical line:
        // the cross product would be zero and have no unit vector. Looking along +y gives right =
        // +x and up = +z.
        const Point forward = unit(minus(target, eye));
        const Point right = unit(cross(forward, {0, 0, 1}));
        const Point up = cross(right, forward);
        // The rows are right, up, forward and position, the layout that pixelOf and the element
        // numbers in the tests rely on.
        const float pose[16] = {
            float(right.x),   float(right.y),   float(right.z),   0, float(up.x),  float(up.y),  float(up.z),  0,
            float(forward.x), float(forward.y), float(forward.z), 0, float(eye.x), float(eye.y), float(eye.z), 1};
        ASSERT_EQ(node_->setLocalTransform(pose), S_OK);
    }

    // Makes the command without an executor, so the test calls Execute, Undo and Redo itself and
    // sees their codes. The pivot may be null.
    Holder<IUndoableCommand> command(std::uint32_t projection, ISelectionFrameSource* pivot)
    {
        Holder<IUndoableCommand> made;
        EXPECT_EQ(createSetViewCameraProjectionCommand(made.put(), view_.get(), pivot, projection), S_OK);
        return made;
    }

    void expectSameBits(const float* expected)
    {
        // Comparing bytes also tells 0 from -0, and it shows that a pose was put back as stored
        // and not computed again.
        EXPECT_EQ(std::memcmp(node_->getLocalTransform(), expected, 16 * sizeof(float)), 0);
    }

    Holder<TestView> view_ = made<TestView>();
    Holder<TestPivot> pivot_ = made<TestPivot>();
    Holder<ISceneNode> node_;
};

TEST_F(ViewProjectionCommandTest, EveryPresetKeepsThePivotOnItsPixelAtItsDistanceWithTheRowsKept)
{
    const Point pivot = {1.0, 2.0, 0.5};
    for (std::uint32_t item = 0; item < 8; ++item) {
        const std::uint32_t type = presetProjection(item);
        SCOPED_TRACE(type);
        // The command of the previous turn has moved the camera and changed its type, so each
        // preset starts again from the same pose in perspective.
        lookAt({-3, -6, 4}, {2, 1, 0});
        ASSERT_EQ(view_->camera->setProjectionType(ViewProjection::Perspective), S_OK);
        float before[16];
        std::memcpy(before, node_->getLocalTransform(), sizeof before);
        const Pixel seen = pixelOf(view_->camera.get(), pivot);
        // From the eye at -3,-6,4 to the pivot at 1,2,0.5 this is the root of 16 + 64 + 12.25,
        // about 9.605.
        const double distance = length(minus(rowOf(before, 3), pivot));

        ASSERT_EQ(command(type, pivot_.get())->Execute(), S_OK);
        EXPECT_EQ(pivot_->askedType, SelectionFrameType::PivotWorldAxes);
        EXPECT_EQ(view_->camera->getProjectionType(), type);
        const float* after = node_->getLocalTransform();
        // Twelve floats are the three axis rows; the command may change only the position in row
        // 3.
        EXPECT_EQ(std::memcmp(after, before, 12 * sizeof(float)), 0) << "rows 0 to 2 are the node's own";
        EXPECT_EQ(after[15], 1.0f);
        const Pixel now = pixelOf(view_->camera.get(), pivot);
        // The width spans two of these units over 640 pixels, so 1e-4 is about 0.03 of a pixel.
        EXPECT_NEAR(now.x, seen.x, 1e-4);
        EXPECT_NEAR(now.y, seen.y, 1e-4);
        float c[16];
        ASSERT_EQ(view_->camera->getCameraMatrix(c), S_OK);
        const Point toPivot = minus(pivot, rowOf(c, 3));
        // A perspective keeps the straight distance from eye to pivot. The other types keep the
        // old distance as depth along the forward row of the camera's matrix.
        if (type == ViewProjection::Perspective)
            EXPECT_NEAR(length(toPivot), distance, 1e-4);
        else
            EXPECT_NEAR(dot(toPivot, rowOf(c, 2)), distance, 1e-4) << "the pivot's depth is the old distance";
    }
}

TEST_F(ViewProjectionCommandTest, ParallelAndBackKeepsThePixel)
{
    const Point pivot = {1.0, 2.0, 0.5};
    const Pixel seen = pixelOf(view_->camera.get(), pivot);
    ASSERT_EQ(command(ViewProjection::Parallel, pivot_.get())->Execute(), S_OK);
    // The second command starts from the pose the first one left, so the errors of both steps
    // together must stay within the tolerance.
    ASSERT_EQ(command(ViewProjection::Perspective, pivot_.get())->Execute(), S_OK);
    const Pixel now = pixelOf(view_->camera.get(), pivot);
    EXPECT_NEAR(now.x, seen.x, 1e-4);
    EXPECT_NEAR(now.y, seen.y, 1e-4);
}

TEST_F(ViewProjectionCommandTest, WithoutAPivotTheOriginKeepsItsDistance)
{
    pivot_->fails = true;
    // With no pivot the world origin takes its place. The eye at -3,-6,4 is the root of 61 away
    // from it, about 7.81.
    const double distance = length(rowOf(node_->getLocalTransform(), 3));
    // A source that fails and a null source must give the same result. The casts give both list
    // entries one type.
    for (ISelectionFrameSource* pivot :
         {static_cast<ISelectionFrameSource*>(pivot_.get()), static_cast<ISelectionFrameSource*>(nullptr)}) {
        lookAt({-3, -6, 4}, {2, 1, 0});
        ASSERT_EQ(view_->camera->setProjectionType(ViewProjection::Parallel), S_OK);
        ASSERT_EQ(command(ViewProjection::Perspective, pivot)->Execute(), S_OK);
        EXPECT_NEAR(length(rowOf(node_->getLocalTransform(), 3)), distance, 1e-4);
        EXPECT_EQ(node_->getLocalTransform()[15], 1.0f);
    }
}

TEST_F(ViewProjectionCommandTest, UndoAndRedoRestoreTheStoredBitsThroughTheHistory)
{
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    float before[16];
    std::memcpy(before, node_->getLocalTransform(), sizeof before);
    ASSERT_EQ(postSetViewCameraProjectionCommand(executor.get(), view_.get(), pivot_.get(), ViewProjection::Top), S_OK);
    ASSERT_EQ(executor->RunPending(), S_OK);
    ASSERT_TRUE(executor->CanUndo());
    // Read after RunPending, when the posted command has moved the camera; the redo must bring
    // back exactly these bits.
    float moved[16];
    std::memcpy(moved, node_->getLocalTransform(), sizeof moved);

    // A redo must not recompute: a pivot that moved in between changes
    // nothing.
    pivot_->origin[0] = 50.0f;
    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(view_->camera->getProjectionType(), ViewProjection::Perspective);
    expectSameBits(before);
    ASSERT_EQ(executor->Redo(), S_OK);
    EXPECT_EQ(view_->camera->getProjectionType(), ViewProjection::Top);
    expectSameBits(moved);
    // A second undo shows that the redo left the stored old pose as it was.
    ASSERT_EQ(executor->Undo(), S_OK);
    expectSameBits(before);
}

TEST_F(ViewProjectionCommandTest, APoseThatIsNotFiniteIsRefusedAndLeavesNoHistory)
{
    const float inf = std::numeric_limits<float>::infinity();
    // An infinite axis in the pose; and a finite pose whose pivot lies at
    // infinity.
    struct Case {
        const char* name;
        // The element of the pose to make infinite: 0, 5 and 10 are the x of right, the y of up
        // and the z of forward. -1 leaves the pose finite.
        int element;
        std::uint32_t from, to;
        bool infinitePivot;
    };
    const Case cases[] = {
        {"right axis, perspective to top", 0, ViewProjection::Perspective, ViewProjection::Top, false},
        {"up axis, top to perspective", 5, ViewProjection::Top, ViewProjection::Perspective, false},
        {"forward axis, parallel to perspective", 10, ViewProjection::Parallel, ViewProjection::Perspective, false},
        {"pivot at infinity", -1, ViewProjection::Perspective, ViewProjection::Parallel, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lookAt({-3, -6, 4}, {2, 1, 0});
        if (c.element >= 0) {
            float pose[16];
            std::memcpy(pose, node_->getLocalTransform(), sizeof pose);
            pose[c.element] = inf;
            ASSERT_EQ(node_->setLocalTransform(pose), S_OK);
        }
        // Set in every turn, because the pivot is shared by all cases and an infinite origin would
        // carry over.
        pivot_->origin[0] = c.infinitePivot ? inf : 1.0f;
        ASSERT_EQ(view_->camera->setProjectionType(c.from), S_OK);
        float before[16];
        std::memcpy(before, node_->getLocalTransform(), sizeof before);

        // A new executor for each case, so that an empty history speaks for this case alone.
        Holder<ITaskExecutor> executor;
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
        Holder<IUndoableCommand> refused;
        ASSERT_EQ(createSetViewCameraProjectionCommand(refused.put(), view_.get(), pivot_.get(), c.to, executor.get()),
                  S_OK);
        ASSERT_EQ(executor->Submit(refused.get()), S_OK);
        ASSERT_EQ(executor->RunPending(), S_OK);
        // RunPending returns S_OK even though the command fails, so the command is executed once
        // more directly to see its code.
        EXPECT_EQ(refused->Execute(), E_FAIL);
        EXPECT_FALSE(executor->CanUndo());
        EXPECT_EQ(view_->camera->getProjectionType(), c.from);
        expectSameBits(before);
    }
}

TEST_F(ViewProjectionCommandTest, AFailedSwitchLeavesTheHistoryAndItsUndoAndRedoTouchNothing)
{
    // A target not sized yet has no projection to keep the pivot in.
    view_->resize(0, 0);
    float before[16];
    std::memcpy(before, node_->getLocalTransform(), sizeof before);
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    ASSERT_EQ(postSetViewCameraProjectionCommand(executor.get(), view_.get(), pivot_.get(), ViewProjection::Front),
              S_OK);
    ASSERT_EQ(executor->RunPending(), S_OK);
    EXPECT_FALSE(executor->CanUndo());
    EXPECT_EQ(view_->camera->getProjectionType(), ViewProjection::Perspective);
    expectSameBits(before);

    // A second command, run by hand, shows the codes that the executor does not pass on. Nothing
    // was stored by the failed Execute, so Redo and Undo answer S_FALSE and leave the camera
    // alone.
    Holder<IUndoableCommand> failed = command(ViewProjection::Front, pivot_.get());
    EXPECT_EQ(failed->Execute(), E_INVALIDARG);
    EXPECT_EQ(failed->Redo(), S_FALSE);
    EXPECT_EQ(failed->Undo(), S_FALSE);
    EXPECT_EQ(view_->camera->getProjectionType(), ViewProjection::Perspective);
    expectSameBits(before);
}

TEST_F(ViewProjectionCommandTest, AViewWithoutACameraFailsEachStepWithItsCode)
{
    Holder<IUndoableCommand> made = command(ViewProjection::Parallel, pivot_.get());
    // The camera goes after the command was made, so the failures show that it is looked up at
    // each call and not kept from creation.
    view_->camera.reset();
    EXPECT_EQ(made->Execute(), E_FAIL);
    // A missing camera counts before the question whether there is anything to undo: the failed
    // switch in the test above gives S_FALSE here, this one E_FAIL.
    EXPECT_EQ(made->Undo(), E_FAIL);
    EXPECT_EQ(made->Redo(), E_FAIL);

    Holder<IString> name;
    ASSERT_EQ(made->GetName(name.put()), S_OK);
    const char16_t* text = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(name->GetBuffer(&text, &size), S_OK);
    // The string is built up to the terminating null, so the name has to be terminated; the
    // reported size is not compared.
    EXPECT_EQ(std::u16string(text), u"SetViewCameraProjection");
    Holder<IUndoableCommand> none;
    EXPECT_EQ(createSetViewCameraProjectionCommand(none.put(), nullptr, nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(postSetViewCameraProjectionCommand(nullptr, view_.get(), nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(presetProjection(3), ViewProjection::Bottom);
    // The items run from 0 to 7, and the first one past the end gives 0.
    EXPECT_EQ(presetProjection(8), 0u);
}

} // namespace
} // namespace vm
