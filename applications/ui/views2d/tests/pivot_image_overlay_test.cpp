#include "applications/ui/views2d/pivot_image_overlay.h"

#include "applications/document/component/component.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/views2d/tests/overlay_painter_recorder.h"
#include "applications/ui/views2d/tests/overlay_test_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace vm {
namespace {

using testing::OverlayRecorder;
using testing::OverlayTestEntry;

constexpr std::uint32_t kInputKey = 10;

using Matrix = std::array<float, 16>;

// Row vectors: scale s along the three axes (z by sz), then the translation.
Matrix transform(float s, float sz, float x, float y, float z)
{
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, sz, 0, x, y, z, 1};
}
const Matrix kIdentity = transform(1, 1, 0, 0, 0);

// One camera at (0, 0, -5) looking along +z, a scene with "reconstruction"
// and its "Pivot", and a view mapping normalised coordinates by 100 about
// (50, 50) of a client rectangle at (5, 7).
struct PivotOverlayFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, testing::makeOneCameraEntry(kInputKey, {0, 0, 5}, entry));

        ASSERT_EQ(S_OK, createRenderScene(scene.put()));
        Holder<ISceneGroup> root;
        ASSERT_EQ(S_OK, scene->getRoot(root.put()));
        ASSERT_EQ(S_OK, createGroupNode(reconstruction.put(), u"reconstruction"));
        ASSERT_EQ(S_OK, root->addChild(queryNode<ISceneNode>(reconstruction.get()).get()));
        Holder<IPivotNode> pivotNode;
        ASSERT_EQ(S_OK, createPivotNode(pivotNode.put()));
        pivot = queryNode<ISceneNode>(pivotNode.get());
        ASSERT_EQ(S_OK, reconstruction->addChild(pivot.get()));

        PivotOverlaySources sources;
        sources.scene = [this](IRenderScene** out) {
            *out = Holder<IRenderScene>(scene.get()).detach();
            return S_OK;
        };
        sources.currentComponent = [this](IComponentEntry** out) {
            *out = Holder<IComponentEntry>(entry.get()).detach();
            return S_OK;
        };
        ASSERT_EQ(S_OK, createPivotImageOverlay(sources, overlay.put()));
        state.a = 100.0;
        state.d = 100.0;
        state.tx = 55.0;
        state.ty = 57.0;
        state.client = {5, 7, 105, 107};
        state.inputKey = kInputKey;
        state.window = windowAt(0);
    }
    void TearDown() override
    {
        if (scene)
            (void)scene->shutdown();
    }
    // The group's world transform and the pivot's transform inside it.
    void place(const Matrix& group, const Matrix& pivotInGroup)
    {
        ASSERT_EQ(S_OK, queryNode<ISceneNode>(reconstruction.get())->setLocalTransform(group.data()));
        ASSERT_EQ(S_OK, pivot->setLocalTransform(pivotInGroup.data()));
        ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    }
    HRESULT draw() { return overlay->draw(state, {&recorder, &recorder, {}}); }
    IUnknown* windowAt(int i) { return reinterpret_cast<IUnknown*>(&windows[i]); }

    Holder<OverlayTestEntry> entry;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> reconstruction;
    Holder<ISceneNode> pivot;
    Holder<IImageViewTool> overlay;
    ImageViewDrawState state;
    OverlayRecorder recorder;
    char windows[20] = {};
};

// The pivot at world (3, 0, 0) with unit axes, under a group scaled by 2
// and moved by (1, 0, 0): in the group's frame the origin is (1, 0, 0) and
// the axes are half as long.
TEST(PivotFrame, ThePivotIsTakenIntoTheReconstructionFrameWithRowVectors)
{
    const Matrix pivot = transform(1, 1, 3, 0, 0);
    const Matrix group = transform(2, 2, 1, 0, 0);
    PivotFrame frame{};
    ASSERT_EQ(S_OK, pivotFrameFromTransforms(pivot.data(), group.data(), &frame));
    EXPECT_DOUBLE_EQ(1.0, frame.origin[0]);
    EXPECT_DOUBLE_EQ(0.0, frame.origin[1]);
    for (int axis = 0; axis < 3; ++axis)
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(axis == k ? 0.5 : 0.0, frame.axes[axis][k]);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Matrix singular = transform(0, 0, 1, 0, 0);
    const Matrix flat = transform(1, 0, 0, 0, 0);
    const Matrix broken = transform(1, 1, nan, 0, 0);
    for (const Matrix* bad : {&singular, &flat, &broken})
        EXPECT_EQ(E_FAIL, pivotFrameFromTransforms(pivot.data(), bad->data(), &frame));
}

TEST_F(PivotOverlayFixture, VisibleAxesRunFromTheProjectedOriginThroughTenSamples)
{
    // Within a group scaled by 2 the pivot's own unit axes stay unit axes
    // of the group's frame.
    place(transform(2, 2, 0, 0, 0), kIdentity);
    ASSERT_EQ(S_OK, draw());
    ASSERT_EQ(3u, recorder.polylines.size());
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const testing::RecordedPolyline& line = recorder.polylines[axis];
        EXPECT_EQ(kPivotAxisColours[axis], line.colour);
        EXPECT_EQ(kPivotPenWidth, line.penWidth);
        ASSERT_EQ(11u, line.points.size());
        // The origin projects to the image centre, (50, 50) in the client.
        EXPECT_EQ((OverlayPoint{50, 50}), line.points[0]);
    }
    // The x axis ends at (1, 0, 0), 5 in front of the camera: u = 0.2.
    EXPECT_EQ((OverlayPoint{70, 50}), recorder.polylines[0].points[10]);
    EXPECT_EQ((OverlayPoint{60, 50}), recorder.polylines[0].points[5]);
    EXPECT_EQ((OverlayPoint{50, 70}), recorder.polylines[1].points[10]);
    EXPECT_EQ((OverlayPoint{50, 50}), recorder.polylines[2].points[10]);
}

TEST_F(PivotOverlayFixture, NothingIsDrawnWhenThePivotCannotBeShown)
{
    const struct {
        const char* name;
        Matrix group;
        Matrix pivot;
        std::uint32_t itemKind;
        std::uint32_t inputKey;
        HRESULT expected;
    } cases[] = {
        // A group transform without an inverse has no pivot frame.
        {"singular reconstruction", transform(0, 0, 1, 0, 0), kIdentity, 0, kInputKey, E_FAIL},
        {"origin behind the camera", kIdentity, transform(1, 1, 0, 0, -6), 0, kInputKey, S_OK},
        // x and y stay in front; the z axis reaches depth -5, which hides
        // all three.
        {"z axis crossing behind", kIdentity, transform(1, -10, 0, 0, 0), 0, kInputKey, S_OK},
        {"camera not in the component", kIdentity, kIdentity, 0, kInputKey + 1, S_OK},
        {"not an input photograph", kIdentity, kIdentity, 1, kInputKey, S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.polylines.clear();
        place(c.group, c.pivot);
        state.itemKind = c.itemKind;
        state.inputKey = c.inputKey;
        EXPECT_EQ(c.expected, draw());
        EXPECT_TRUE(recorder.polylines.empty());
        EXPECT_FALSE(static_cast<PivotImageOverlay*>(overlay.get())
                         ->slotVisible(static_cast<PivotImageOverlay*>(overlay.get())->slotOf(state.window)));
    }

    // Without a "Pivot" the lookup's failure is the answer.
    state.itemKind = 0;
    state.inputKey = kInputKey;
    place(kIdentity, kIdentity);
    ASSERT_EQ(S_OK, reconstruction->removeChild(pivot.get()));
    EXPECT_TRUE(FAILED(draw()));
    EXPECT_TRUE(recorder.polylines.empty());
}

TEST_F(PivotOverlayFixture, ASeventeenthWindowTakesTheEntryDrawnLeastRecently)
{
    place(kIdentity, kIdentity);
    auto* cache = static_cast<PivotImageOverlay*>(overlay.get());
    for (int i = 0; i < 16; ++i) {
        state.window = windowAt(i);
        ASSERT_EQ(S_OK, draw());
    }
    // Free entries are taken from the end of the table.
    EXPECT_EQ(15, cache->slotOf(windowAt(0)));
    EXPECT_EQ(0, cache->slotOf(windowAt(15)));
    EXPECT_TRUE(cache->slotVisible(0));
    state.window = windowAt(0);
    ASSERT_EQ(S_OK, draw());
    state.window = windowAt(16);
    ASSERT_EQ(S_OK, draw());
    EXPECT_EQ(14, cache->slotOf(windowAt(16)));
    EXPECT_EQ(-1, cache->slotOf(windowAt(1)));
    EXPECT_EQ(15, cache->slotOf(windowAt(0)));
}

TEST(PivotDisplayFlag, TheFlagPushesTheOverlayAndClearingItStopsItByItsIdentifier)
{
    std::vector<GUID> pushed;
    std::vector<GUID> stopped;
    ImageViewToolStack host;
    host.push = [&pushed](IImageViewTool* tool) {
        Holder<IToolIdentity> identity = queryNode<IToolIdentity>(tool);
        GUID id{};
        EXPECT_TRUE(identity && SUCCEEDED(identity->getToolIdentifier(&id)));
        pushed.push_back(id);
        return S_OK;
    };
    host.stop = [&stopped](const GUID& id) {
        stopped.push_back(id);
        return S_OK;
    };
    ASSERT_EQ(S_OK, applyPivotDisplayFlag(kShowPivotDisplayFlag | 0x1, host, {}));
    ASSERT_EQ(S_OK, applyPivotDisplayFlag(0x1, host, {}));
    EXPECT_EQ(std::vector<GUID>{kPivotOverlayToolId}, pushed);
    EXPECT_EQ(std::vector<GUID>{kPivotOverlayToolId}, stopped);
}

} // namespace
} // namespace vm
