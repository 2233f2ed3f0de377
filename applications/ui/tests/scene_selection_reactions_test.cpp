/*
 * Drives the scene's reactions to highlight and selection changes and checks the order of the
 * calls that result. A recording host answers the visibility queries from plain fields and logs
 * what the reactions ask for, so each expectation compares a whole sequence of text lines. Small
 * factories build the camera, measurement and mixed selections that go in as the new or the
 * previous state. The later tests leave the host aside: they check which camera key an object
 * yields for a hot slot, and how a marker for such a key is placed, replaced and removed in a real
 * render scene.
 */
#include "applications/ui/scene_selection_reactions.h"

#include "applications/app/context/scene_setup.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The queries answer from the public fields and the commands append to one shared list, so a test
// sets the fields first and then reads the order of commands across all kinds.
class RecordingHost final : public SceneReactionHost {
public:
    bool hasCurrentEntry() override { return entry; }
    bool tiePointsVisible() override { return tiePoints; }
    bool controlPointsVisible() override { return controlPoints; }
    bool camerasVisible() override { return cameras; }
    void showHotCameras(bool show) override { note("hot cameras", show); }
    void showControlPoints(bool show) override { note("control points", show); }
    void showDistanceConstraints(bool show) override { note("constraints", show); }
    void showSparsePoints(bool show) override { note("tie points", show); }
    void openPanel(const GUID& kind, IUnknown*) override { calls.push_back("open " + kindName(kind)); }
    void clearPanel(const GUID& kind) override { calls.push_back("clear " + kindName(kind)); }
    void closePanel(const GUID& panel) override
    {
        calls.push_back(panel == kMeasurementPanelId ? "close measurement panel" : "close other panel");
    }
    // The text keeps whether a model came with the call and which mode it had: a null model with
    // mode 33 becomes "no model part 33".
    void postModelPartHighlight(IUnknown* model, std::uint32_t mode) override
    {
        calls.push_back((model ? "model part " : "no model part ") + std::to_string(mode));
    }

    // Compares against four known kinds; whatever matches none of them reads as "documents" in the
    // log.
    static std::string kindName(const GUID& kind)
    {
        if (kind == ICameraSet::IID_)
            return "cameras";
        if (kind == IControlPointSet::IID_)
            return "control points";
        if (kind == IConstraintSet::IID_)
            return "constraints";
        if (kind == IMeasurementSet::IID_)
            return "measurements";
        return "documents";
    }
    void note(const char* what, bool show) { calls.push_back(std::string(what) + (show ? " on" : " off")); }

    // A new host has an entry and every switch on, so a test turns off just the one whose effect
    // it wants to see.
    bool entry = true;
    bool tiePoints = true;
    bool controlPoints = true;
    bool cameras = true;
    std::vector<std::string> calls;
};

// The checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
// which a function returning a holder cannot do. An empty list gives a valid set without members.
Holder<IUnknown> cameraSet(std::initializer_list<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(S_OK, createCameraSet(set.put()));
    for (std::uint32_t id : ids)
        EXPECT_EQ(S_OK, set->add(id));
    return Holder<IUnknown>(set.get());
}

// The set holds one measurement under the given id, with the camera as its first value; the fixed
// 7 is its point and plays no part in the expectations.
Holder<IUnknown> measurementSet(std::uint32_t id, std::uint32_t camera)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
    // A measurement carries its image, then its point.
    EXPECT_EQ(S_OK, set->add(id, MeasurementValues{camera, 7}));
    return Holder<IUnknown>(set.get());
}

Holder<IUnknown> selectionOf(std::initializer_list<IUnknown*> members)
{
    Holder<IObjectSelection> selection;
    // An initializer list has no data() member, so the pointers are copied into a vector to be
    // passed as count and array. They are borrowed: the caller's holders must live through the
    // call.
    const std::vector<IUnknown*> list(members);
    EXPECT_EQ(S_OK, createObjectSelection(selection.put(), list.size(), list.data()));
    return Holder<IUnknown>(selection.get());
}

TEST(SceneSelectionReactions, HighlightChangesRebuildWhatTheirKindsShow)
{
    RecordingHost host;
    host.cameras = false;
    Holder<IControlPointSet> points;
    ASSERT_EQ(S_OK, createSingleControlPointSet(points.put(), 3));
    Holder<IConstraintSet> constraints;
    ASSERT_EQ(S_OK, createSingleDistanceConstraintSet(constraints.put(), 1));
    // Measurements to nothing: both the control points and the cameras.
    Holder<IUnknown> measured = measurementSet(1, 4);
    // The previous highlight counts as much as the new one: with nothing highlighted now, the
    // measurement that went away still causes both rebuilds. Each is passed the host's own switch,
    // hence "hot cameras off" here.
    reactToHighlightChange(nullptr, measured.get(), host);
    // The constraints follow the control points' switch, whatever the
    // cameras' is.
    reactToHighlightChange(constraints.get(), points.get(), host);
    EXPECT_EQ((std::vector<std::string>{"control points on", "hot cameras off", "control points on", "constraints on"}),
              host.calls);
    host.calls.clear();
    // Without a current entry the same change that gave two calls above must give none.
    host.entry = false;
    reactToHighlightChange(nullptr, measured.get(), host);
    EXPECT_TRUE(host.calls.empty());
}

TEST(SceneSelectionReactions, SelectionChangesOpenAndClearPanelsThenRebuild)
{
    RecordingHost host;
    Holder<IControlPointSet> points;
    ASSERT_EQ(S_OK, createSingleControlPointSet(points.put(), 3));
    Holder<IUnknown> cameras = cameraSet({2, 5});
    Holder<IUnknown> before = selectionOf({points.get()});
    Holder<IUnknown> now = selectionOf({cameras.get()});
    // From control points to cameras: the camera panel, the control points'
    // clearing routine.
    reactToSelectionChange(now.get(), before.get(), host);
    // The new selection is handled completely before the old one: open and rebuild for the
    // cameras, then clear and rebuild for the control points.
    EXPECT_EQ((std::vector<std::string>{"open cameras", "hot cameras on", "clear control points", "control points on"}),
              host.calls);
    host.calls.clear();
    Holder<IUnknown> measured = measurementSet(1, 4);
    // The measurement set is passed bare, not wrapped in an object selection, and is still
    // recognised. Unlike the highlight change above, this one rebuilds the hot cameras but not the
    // control points.
    reactToSelectionChange(nullptr, measured.get(), host);
    EXPECT_EQ((std::vector<std::string>{"clear measurements", "close measurement panel", "hot cameras on"}),
              host.calls);
    host.calls.clear();
    Holder<IDocumentSet> documents;
    ASSERT_EQ(S_OK, createDocumentSet(documents.put()));
    // The documents come first in the selection, yet the cameras' panel is opened first, so the
    // order of opening follows the kinds and not the members.
    Holder<IUnknown> mixed = selectionOf({documents.get(), cameras.get()});
    openPanelsForSelection(mixed.get(), host);
    EXPECT_EQ((std::vector<std::string>{"open cameras", "open documents"}), host.calls);
    // An opened measurement shows its panel, before the project objects'.
    host.calls.clear();
    Holder<IUnknown> withMeasurement = selectionOf({documents.get(), measured.get()});
    openPanelsForSelection(withMeasurement.get(), host);
    EXPECT_EQ((std::vector<std::string>{"open measurements", "open documents"}), host.calls);
}

// Answers the vertex-selection kind, as a model selection does.
class ModelSelectionStandIn final : public ComObject<ModelSelectionStandIn, ISelectionKind> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // A null out pointer falls through to the base class, which then decides the result. The
        // reference is added before the pointer is handed out, since a COM caller releases what it
        // is given.
        if (out && iid == kVertexSelectionKind) {
            AddRef();
            *out = static_cast<ISelectionKind*>(this);
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }
    const GUID& kind() override { return kVertexSelectionKind; }
};

// Hovering a model rebuilds its hot highlight, selecting hands the
// selection over; losing the model clears the kind's highlight, and sets
// without a model leave the highlights alone.
TEST(SceneSelectionReactions, ModelSelectionsReachTheHighlightsWithTheirMode)
{
    Holder<ModelSelectionStandIn> model;
    ASSERT_EQ(S_OK, (createObject<ModelSelectionStandIn, ModelSelectionStandIn>(model.put())));
    Holder<IUnknown> cameras = cameraSet({2});
    Holder<IUnknown> selected = selectionOf({model.get()});
    // The two pointers are borrowed from the holders above, which must outlive the table. A null
    // call means that the change must not reach the model highlight at all.
    struct Case {
        bool hot;
        IUnknown* now;
        IUnknown* before;
        const char* call;
    };
    const Case cases[] = {
        {true, model.get(), nullptr, "model part 33"},
        {true, nullptr, model.get(), "no model part 33"},
        {true, cameras.get(), nullptr, nullptr},
        {false, selected.get(), nullptr, "model part 0"},
        {false, cameras.get(), selected.get(), "no model part 0"},
        {false, nullptr, cameras.get(), nullptr},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        // Even without an entry the model highlight is posted, while the rebuilds that depend on
        // an entry stay out of the log.
        host.entry = false;
        if (c.hot)
            reactToHighlightChange(c.now, c.before, host);
        else
            reactToSelectionChange(c.now, c.before, host);
        // Panel calls may also be logged for a selection change, so just the model lines are kept.
        // The search text also matches "no model part", which keeps the clearing calls.
        std::vector<std::string> models;
        for (const std::string& call : host.calls)
            if (call.find("model part") != std::string::npos)
                models.push_back(call);
        EXPECT_EQ(models, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.hot;
    }
}

TEST(SceneSelectionReactions, SlotObjectsMarkTheirCamera)
{
    Holder<IUnknown> several = cameraSet({6, 2});
    Holder<IUnknown> one = cameraSet({9});
    Holder<IUnknown> measured = measurementSet(1, 4);
    Holder<IUnknown> empty = cameraSet({});
    // With two cameras some key is returned, but which of them is left open; the single variant
    // refuses because the choice is not unique.
    EXPECT_NE(-1, hotCameraKeyOf(several.get()));
    EXPECT_EQ(-1, singleHotCameraKeyOf(several.get()));
    EXPECT_EQ(9, hotCameraKeyOf(one.get()));
    EXPECT_EQ(9, singleHotCameraKeyOf(one.get()));
    // The key is the measurement's camera 4, not its id 1 or its point 7. The single variant does
    // not accept a measurement, even one with a single camera.
    EXPECT_EQ(4, hotCameraKeyOf(measured.get()));
    EXPECT_EQ(-1, singleHotCameraKeyOf(measured.get()));
    EXPECT_EQ(-1, hotCameraKeyOf(empty.get()));
    EXPECT_EQ(-1, hotCameraKeyOf(nullptr));
    EXPECT_EQ(0xFF55A1u, hotCameraSlotColour(2));
    EXPECT_EQ(0xA0A0A0u, hotCameraSlotColour(4));
}

TEST(SceneSelectionReactions, TheMarkerIsOneFrustumInTheSlotsColourAndGoesWithKeyMinusOne)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    // The scene's groups hold their children and the children their
    // parent: the scene lets go of them when it shuts down.
    struct ShutDown {
        // Borrowed from the holder declared before it. Locals are destroyed in reverse order, so
        // shutdown runs while the scene is still held, also when an ASSERT leaves the test early.
        IRenderScene* scene;
        ~ShutDown() { (void)scene->shutdown(); }
    } shutDown{scene.get()};
    ASSERT_EQ(S_OK, setupRenderScene(scene.get(), nullptr));
    int lookups = 0;
    const HotCameraLookup lookup = [&](std::int32_t key, HotCameraFrame& out) -> HRESULT {
        ++lookups;
        if (key == 99)
            return E_INVALIDARG;
        // Indices 0, 5, 10 and 15 become 1, which gives an identity matrix. Element 12 then
        // carries the key, so that a record shows which camera it was built from.
        for (int i = 0; i < 16; ++i)
            out.pose[i] = i % 5 == 0 ? 1.0f : 0.0f;
        out.pose[12] = static_cast<float>(key);
        out.focal = 0.9f;
        out.aspect = 0.75f;
        out.size = 0.1f;
        return S_OK;
    };
    // Two updates of slot 1 in a row: the second must replace the first, which the single record
    // with 4 in its pose confirms below.
    ASSERT_EQ(S_OK, updateHotCameraMarker(scene.get(), 3, 1, lookup));
    ASSERT_EQ(S_OK, updateHotCameraMarker(scene.get(), 4, 1, lookup));
    Holder<ISceneNode> node;
    ASSERT_EQ(S_OK, scene->findNodeByPath(u"reconstruction\\cameras\\hot_1", node.put()));
    Holder<ICameraHighlightList> list = queryNode<ICameraHighlightList>(node.get());
    ASSERT_TRUE(list);
    std::uint32_t count = 0;
    const CameraFrustumRecord* records = nullptr;
    ASSERT_EQ(S_OK, list->getRecords(&count, &records));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(4.0f, records[0].pose[12]);
    EXPECT_EQ(0.9f, records[0].depthFactor);
    EXPECT_EQ(0.75f, records[0].aspect);
    EXPECT_EQ(0.5f, records[0].shift);
    EXPECT_EQ(0.1f, records[0].size);
    // The lookup has no field for this value; it repeats the aspect of 0.75, while the shift of
    // 0.5 above is constant.
    EXPECT_EQ(0.75f, records[0].extra);
    EXPECT_EQ(0x55FFA1u, records[0].colour);
    // Only one marker per slot; an unmapped key or -1 leaves none.
    Holder<ISceneGroup> group;
    ASSERT_EQ(S_OK, scene->getNodeByPath(u"reconstruction\\cameras", group.put()));
    // Counted while the marker for key 4 is in place, so "one less" below means that the slot is
    // empty.
    const std::uint32_t children = group->getChildCount();
    // The failed lookup's code is passed on to the caller, and the old marker is gone all the
    // same; a stale frustum must not stay behind for a key that cannot be mapped.
    EXPECT_EQ(E_INVALIDARG, updateHotCameraMarker(scene.get(), 99, 1, lookup));
    EXPECT_EQ(children - 1, group->getChildCount());
    ASSERT_EQ(S_OK, updateHotCameraMarker(scene.get(), 3, 1, lookup));
    EXPECT_EQ(S_OK, updateHotCameraMarker(scene.get(), -1, 1, lookup));
    EXPECT_EQ(children - 1, group->getChildCount());
    // Keys 3, 4, 99 and 3 again make four lookups; -1 removes the marker without asking.
    EXPECT_EQ(4, lookups);
}

} // namespace
} // namespace vm
