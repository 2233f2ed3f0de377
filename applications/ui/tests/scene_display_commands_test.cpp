// The display elements' rules over snapshots, and their handlers through a
// real context, a renderer that keeps its parameters and a ribbon whose
// values the test sets.
#include "applications/ui/scene_display_commands.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/render/renderer_interfaces.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace testing_support;
namespace C = SceneDisplayCommand;

// Keeps three view parameters in memory so that tests can read back what a command wrote. The
// resource and locking calls succeed without doing anything.
class ParameterRenderer final : public ComObject<ParameterRenderer, IRenderer> {
public:
    HRESULT createGpuResourceForGeometry(ISceneNode*) override { return S_OK; }
    HRESULT updateGpuResource(ISceneNode*, std::uint32_t) override { return S_OK; }
    HRESULT releaseGpuResource(ISceneNode*) override { return S_OK; }
    HRESULT markChanged() override { return S_OK; }
    HRESULT setViewParameter(std::uint32_t index, float value) override
    {
        // An index past the array is refused before it is used, in the setter and the getter
        // alike.
        if (index >= 3)
            return E_INVALIDARG;
        parameters[index] = value;
        return S_OK;
    }
    HRESULT getViewParameter(std::uint32_t index, float* out) override
    {
        if (index >= 3)
            return E_INVALIDARG;
        *out = parameters[index];
        return S_OK;
    }
    HRESULT shutdown() override { return S_OK; }
    // The comma expression clears the out pointer first, so a caller never sees a stale one beside
    // the failure code.
    HRESULT createGlyphAtlas(IUnknown*, IUnknown** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT lock() override { return S_OK; }
    HRESULT unlock() override { return S_OK; }

    // Thumbnails start drawn and the camera scale starts at 1, which the first checks of the
    // renderer test depend on.
    float parameters[3] = {1.0f, 1.0f, 0.0f};
};

// An id missing from a map stands for an element the ribbon does not have, which is how tests tell
// "no slider" from a slider at 0.
class TestRibbon final : public RibbonElementValues {
public:
    bool sliderPosition(std::uint32_t id, std::int32_t& position) override { return find(sliders, id, position); }
    bool comboSelection(std::uint32_t id, std::int32_t& index) override { return find(combos, id, index); }
    std::map<std::uint32_t, std::int32_t> sliders;
    std::map<std::uint32_t, std::int32_t> combos;

private:
    // The out value is written only when the id is found.
    static bool find(const std::map<std::uint32_t, std::int32_t>& values, std::uint32_t id, std::int32_t& out)
    {
        const auto it = values.find(id);
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    }
};

// Counts the builder calls by name.
class CountingHost final : public SceneDisplayHost {
public:
    HRESULT showCameras(IComponentEntry*, bool, bool, IRenderScene*) override { return count("showCameras"); }
    HRESULT showCameraResiduals(IComponentEntry*, bool, IRenderScene*) override { return count("residuals"); }
    HRESULT showSparsePoints(IComponentEntry*, bool, IRenderScene*) override { return count("sparse"); }
    HRESULT showControlPoints(IComponentEntry*, bool, IRenderScene*) override { return count("points"); }
    HRESULT showDistanceConstraints(IComponentEntry*, bool, IRenderScene*) override { return count("constraints"); }
    HRESULT showControlPointRelations(IComponentEntry*, bool, IRenderScene*) override { return count("relations"); }
    HRESULT showSuggestedRelations(IComponentEntry*, bool, IRenderScene*) override { return count("suggested"); }
    // The tests supply position priors through the fixture's priors_ member instead, so this
    // answer can stay fixed.
    bool currentComponentHasPositionPriors() override { return false; }
    // Reading a name that was never counted yields 0, so a missing call shows up as a failed
    // comparison.
    std::map<std::string, int> calls;

private:
    HRESULT count(const char* name)
    {
        ++calls[name];
        return S_OK;
    }
};

// checked is 1 or 0 for a check element and -1 for sliders and boxes, which have no check to show.
CommandState stateOf(std::int32_t checked, bool enabled = true) { return CommandState{enabled, checked}; }

bool operator==(const CommandState& a, const CommandState& b)
{
    return a.enabled == b.enabled && a.checked == b.checked;
}

// Two kinds of "off" are told apart. A switch that is off leaves its element enabled and
// unchecked, while an unmet condition disables it and also reads as unchecked, even if its own
// switch is on. With control points hidden, for example, the names switch is still set, yet the
// expected state is 0 and disabled.
TEST(SceneDisplayRulesTest, ChecksFollowTheSwitchesAndTheirConditions)
{
    // This scene has its switches and conditions all met; those copied from it below change one
    // field each, so a differing state points to that field.
    SceneDisplayScene all;
    all.tiePoints = all.controlPoints = all.controlPointNames = all.gpsResidualLines = all.cameras = true;
    all.positionPriors = all.controlPointsPossible = true;
    all.thumbnails = 1.0f;

    SceneDisplayScene camerasHidden = all;
    camerasHidden.cameras = false;
    SceneDisplayScene pointsHidden = all;
    pointsHidden.controlPoints = false;
    SceneDisplayScene noControlPoints = all;
    noControlPoints.controlPointsPossible = false;
    SceneDisplayScene noPriors = all;
    noPriors.positionPriors = false;
    SceneDisplayScene thumbnailsOff = all;
    thumbnailsOff.thumbnails = 0.0f;
    SceneDisplayScene nothing;

    struct Case {
        const char* name;
        // A reference is enough because the scenes are locals that outlive the table of cases.
        const SceneDisplayScene& scene;
        std::uint32_t id;
        CommandState expected;
    };
    const Case cases[] = {
        {"cameras", all, C::Cameras, stateOf(1)},
        {"cameras off", nothing, C::Cameras, stateOf(0)},
        {"thumbnails", all, C::Thumbnails, stateOf(1)},
        {"thumbnails not drawn", thumbnailsOff, C::Thumbnails, stateOf(0)},
        {"thumbnails without cameras", camerasHidden, C::Thumbnails, stateOf(0, false)},
        {"residuals", all, C::GpsResiduals, stateOf(1)},
        {"residuals without cameras", camerasHidden, C::GpsResiduals, stateOf(0, false)},
        {"residuals without priors", noPriors, C::GpsResiduals, stateOf(0, false)},
        {"tie points", all, C::TiePoints, stateOf(1)},
        {"tie points off", nothing, C::TiePoints, stateOf(0)},
        {"control points", all, C::ControlPoints, stateOf(1)},
        {"control points impossible", noControlPoints, C::ControlPoints, stateOf(0, false)},
        {"names", all, C::ControlPointNames, stateOf(1)},
        {"names while control points are hidden", pointsHidden, C::ControlPointNames, stateOf(0, false)},
        {"names without control points", noControlPoints, C::ControlPointNames, stateOf(0, false)},
        {"camera scale", nothing, C::CameraScale, stateOf(-1)},
        {"track length", nothing, C::TrackLength, stateOf(-1)},
        {"relation lines", nothing, C::RelationLines, stateOf(-1)},
        {"component box", nothing, C::ComponentChoice, stateOf(-1)},
    };
    for (const Case& c : cases) {
        // The two fields are printed in the message, enabled first, so a failing case shows the
        // state it got.
        const CommandState state = sceneDisplayCommandState(c.id, c.scene);
        EXPECT_TRUE(state == c.expected) << c.name << ": " << state.enabled << " " << state.checked;
    }
}

// Runs the commands against a started project with two components. Each press takes a fresh
// snapshot of the scene, runs the command on it and pumps, so a test can read the context straight
// afterwards.
class SceneDisplayCommandsTest : public ProjectContextFixture {
protected:
    void SetUp() override
    {
        // A fatal failure inside start() leaves only that function; this wrapper ends SetUp as
        // well, before the context is used.
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(S_OK, context->startNewProject());
        pump();
        target_.services = AppServices(context);
        target_.host = host_;
        target_.renderer = renderer_.get();
        target_.ribbon = &ribbon_;
        first_ = makeEntry(u"first", 3);
        second_ = makeEntry(u"second", 4);
        ASSERT_EQ(S_OK, context->addComponent(first_.get(), -1));
        ASSERT_EQ(S_OK, context->addComponent(second_.get(), -1));
        // The first entry is made current so that choosing index 1 in the component box is a
        // visible change.
        ASSERT_EQ(S_OK, context->setCurrentComponent(first_.get()));
    }
    HRESULT press(std::uint32_t id)
    {
        // The snapshot is taken before the command runs, because a check element decides from the
        // state shown at that moment.
        const HRESULT result = runSceneDisplayCommand(id, scene(), target_);
        // Commands post their changes, so without pumping here a test would still read the old
        // values.
        pump();
        return result;
    }
    SceneDisplayScene scene() { return takeSceneDisplayScene(*context, priors_, true, renderer_.get()); }

    std::shared_ptr<CountingHost> host_ = std::make_shared<CountingHost>();
    Holder<ParameterRenderer> renderer_{new ParameterRenderer};
    TestRibbon ribbon_;
    // Declared after the renderer and the ribbon it points to, so it is destroyed before them.
    SceneDisplayCommandTarget target_;
    Holder<FakeEntry> first_;
    Holder<FakeEntry> second_;
    // Read anew for each snapshot, so a test can change it between two presses.
    bool priors_ = false;
};

// A press reverses the state the element shows, which is not always the state of the switch behind
// it.
TEST_F(SceneDisplayCommandsTest, ChecksPostTheOppositeOfWhatTheyShow)
{
    ASSERT_TRUE(context->getSceneSwitch(SceneSwitch::Cameras));
    ASSERT_EQ(S_OK, press(C::Cameras));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::Cameras));
    EXPECT_FALSE(sceneDisplayCommandState(C::Thumbnails, scene()).enabled);
    // Cameras are turned on again because the residual checks further down need them: with cameras
    // hidden, the lines would count as not shown whatever the priors.
    ASSERT_EQ(S_OK, press(C::Cameras));
    EXPECT_TRUE(context->getSceneSwitch(SceneSwitch::Cameras));

    ASSERT_EQ(S_OK, press(C::ControlPoints));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::ControlPoints));
    EXPECT_FALSE(sceneDisplayCommandState(C::ControlPointNames, scene()).enabled);

    // Shown residual lines without priors count as not shown: the press
    // asks for them.
    ASSERT_TRUE(context->getSceneSwitch(SceneSwitch::CameraResiduals));
    // The switch is on but the element shows 0 for lack of priors, so the press posts "on" and
    // nothing changes.
    ASSERT_EQ(S_OK, press(C::GpsResiduals));
    EXPECT_TRUE(context->getSceneSwitch(SceneSwitch::CameraResiduals));
    // With priors the same switch now shows as checked, so the next press turns it off.
    priors_ = true;
    ASSERT_EQ(S_OK, press(C::GpsResiduals));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::CameraResiduals));

    ASSERT_EQ(S_OK, press(C::TiePoints));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::TiePoints));
}

TEST_F(SceneDisplayCommandsTest, ThumbnailsAndCameraScaleAreRendererParameters)
{
    // The thumbnail parameter goes from 1 to 0 and, on the second press, back to 1.
    ASSERT_EQ(S_OK, press(C::Thumbnails));
    EXPECT_EQ(0.0f, renderer_->parameters[kCameraThumbnailParameter]);
    EXPECT_EQ(0, sceneDisplayCommandState(C::Thumbnails, scene()).checked);
    ASSERT_EQ(S_OK, press(C::Thumbnails));
    EXPECT_EQ(1.0f, renderer_->parameters[kCameraThumbnailParameter]);

    // S_FALSE means there was nothing to act on; the scale must keep its starting value.
    EXPECT_EQ(S_FALSE, press(C::CameraScale)) << "no slider";
    EXPECT_EQ(1.0f, renderer_->parameters[kCameraScaleParameter]);
    // Position 1 gives 0.0625 and position 11 gives 64, ten doublings over ten steps. That fits
    // two to the power of the position minus five: 2^-4 at one end and 2^6 at the other.
    ribbon_.sliders[C::CameraScale] = 1;
    ASSERT_EQ(S_OK, press(C::CameraScale));
    EXPECT_FLOAT_EQ(0.0625f, renderer_->parameters[kCameraScaleParameter]);
    // The reverse direction: the stored scale 0.0625 must lead back to slider position 1.
    EXPECT_EQ(1, sceneDisplaySliderPosition(C::CameraScale, *context, renderer_.get(), 1, 11));
    ribbon_.sliders[C::CameraScale] = 11;
    ASSERT_EQ(S_OK, press(C::CameraScale));
    EXPECT_FLOAT_EQ(64.0f, renderer_->parameters[kCameraScaleParameter]);

    // Only the target loses its renderer; the snapshots still read the fixture's, so S_FALSE comes
    // from the command itself.
    target_.renderer = nullptr;
    EXPECT_EQ(S_FALSE, press(C::Thumbnails));
    EXPECT_EQ(S_FALSE, press(C::CameraScale));
}

TEST_F(SceneDisplayCommandsTest, SlidersPostTheirPositions)
{
    EXPECT_EQ(S_FALSE, press(C::TrackLength));
    EXPECT_EQ(S_FALSE, press(C::RelationLines));
    ribbon_.sliders[C::TrackLength] = 12;
    // Zero is a real position here, unlike the missing sliders above, and has to be posted.
    ribbon_.sliders[C::RelationLines] = 0;
    ASSERT_EQ(S_OK, press(C::TrackLength));
    ASSERT_EQ(S_OK, press(C::RelationLines));
    EXPECT_EQ(12u, context->getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength));
    EXPECT_EQ(0u, context->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
    // Track length rebuilds the sparse points, and line opacity rebuilds both the relations and
    // the suggested ones. A count of 1 also shows that the two presses without sliders built
    // nothing.
    EXPECT_EQ(1, host_->calls["sparse"]);
    EXPECT_EQ(1, host_->calls["relations"]);
    EXPECT_EQ(1, host_->calls["suggested"]);
    // No renderer is passed, since these two values are read from the context.
    EXPECT_EQ(12, sceneDisplaySliderPosition(C::TrackLength, *context, nullptr, 1, 15));
    // The stored 12 lies above this slider's upper end, so the position is held at 10.
    EXPECT_EQ(10, sceneDisplaySliderPosition(C::TrackLength, *context, nullptr, 1, 10)) << "kept in the range";
    EXPECT_EQ(0, sceneDisplaySliderPosition(C::RelationLines, *context, nullptr, 0, 100));
}

// The box's selection is used as a component index. With two components, 5 matches nothing and
// gives S_FALSE, while 1 picks the second.
TEST_F(SceneDisplayCommandsTest, TheComponentBoxMakesTheChosenEntryCurrent)
{
    EXPECT_EQ(S_FALSE, press(C::ComponentChoice)) << "no box";
    ribbon_.combos[C::ComponentChoice] = 5;
    EXPECT_EQ(S_FALSE, press(C::ComponentChoice)) << "no such entry";
    ribbon_.combos[C::ComponentChoice] = 1;
    ASSERT_EQ(S_OK, press(C::ComponentChoice));
    EXPECT_EQ(1, context->currentComponentIndex());
    // An id that is no display command is a real error, unlike the S_FALSE of a known command
    // without a usable value.
    EXPECT_EQ(E_INVALIDARG, runSceneDisplayCommand(12345, scene(), target_));
}

} // namespace
} // namespace vm
