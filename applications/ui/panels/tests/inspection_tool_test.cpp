/*
 * Runs the inspection tool over a small hand-built scene and component, with its links to the
 * application replaced by callbacks that read the fixture's fields. A restart queues an analysis
 * in the background list, the analysis queues a show step in the main list, and the show step
 * recolours the cameras, numbers their groups and draws or removes the graph. The first fixture
 * runs both lists by hand, background before main, so a test can stop between the stages and read
 * the camera records and graph lines. The second fixture registers the command on an application
 * context and pumps until the tool has gone.
 */
#include "applications/ui/panels/inspection_tool.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_scene_content.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/ui/panels/inspection_commands.h"
#include "applications/ui/tests/command_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kCameras = 5;
constexpr char16_t kGraphPath[] = u"reconstruction\\geometry\\connectivityGraph";

// A scene with the camera cloud of five cameras (camera 4 of mode 1), a
// component whose cameras 0-1 share 600 tie points, 1-2 300 and 2-3 150
// (camera 4 sees nothing), and queues the test runs by hand.
class InspectionToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        // Each node names its parent by path, so the parent groups are added before what goes
        // under them.
        ASSERT_EQ(addSceneNode(scene_.get(), u"", u"reconstruction", SceneNodeKind::Group), S_OK);
        ASSERT_EQ(addSceneNode(scene_.get(), u"reconstruction", u"cameras", SceneNodeKind::Group), S_OK);
        ASSERT_EQ(addSceneNode(scene_.get(), u"reconstruction", u"geometry", SceneNodeKind::Group), S_OK);
        ASSERT_EQ(createCameraCloudNode(cloud_.put()), S_OK);
        CameraCloudRecord* records = nullptr;
        ASSERT_EQ(cloud_->resizeCameras(kCameras, &records), S_OK);
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            records[i].displayMode = i == 4 ? 1 : 0;
            records[i].colour = kCameraModeColours[records[i].displayMode];
            // Starting with group i matters: the tool writes -1 for a camera it leaves out, so a
            // test can tell a restored record from one that was left out.
            records[i].group = static_cast<std::int32_t>(i);
        }
        Holder<ISceneNode> node;
        ASSERT_EQ(cloud_->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())), S_OK);
        ASSERT_EQ(addSceneChild(scene_.get(), kSceneCamerasPath, node.get()), S_OK);
        makeComponent({{0, 1, 600}, {1, 2, 300}, {2, 3, 150}});

        // The callbacks read the fields when they are called. A test can change the component
        // count or the selection later and the tool sees it without being made again.
        ports_.componentCount = [this] { return components_; };
        // detach hands the caller a reference of its own. Without a component the caller gets null
        // and E_FAIL.
        ports_.currentComponent = [this](IComponent** out) {
            *out = Holder<IComponent>(component_.get()).detach();
            return component_ ? S_OK : E_FAIL;
        };
        // Having nothing selected is not an error: the caller gets null with S_OK.
        ports_.currentSelection = [this](IUnknown** out) {
            *out = selection_ ? Holder<IUnknown>(selection_.get()).detach() : nullptr;
            return S_OK;
        };
        // Tasks are only stored here and in postMain; nothing runs until a test calls the run
        // helpers.
        ports_.postBackground = [this](ITask* task) {
            background_.emplace_back(task);
            return S_OK;
        };
        ports_.postMain = [this](ITask* task) {
            main_.emplace_back(task);
            return S_OK;
        };
        ports_.scene = [this] { return scene_.get(); };
    }
    void TearDown() override
    {
        // Tasks left unrun let go of the tool first; the scene's nodes hold
        // each other until it shuts down.
        background_.clear();
        main_.clear();
        // The scene can be null here when SetUp failed at its first step.
        if (scene_)
            (void)scene_->shutdown();
    }

    // Stands for count tie points seen by cameras a and b and by no other camera.
    struct Link {
        std::uint32_t a, b, count;
    };

    // Every point has exactly two observations, so the sizes follow from the links: 600 + 300 +
    // 150 gives 1050 points and 2100 observations.
    void makeComponent(const std::vector<Link>& links)
    {
        std::uint32_t points = 0;
        for (const Link& link : links)
            points += link.count;
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
        ASSERT_EQ(createComponent(GUID{}, 0x001, kCameras, points, 0, 2 * points, table.get(), component_.put()), S_OK);
        for (std::uint32_t i = 0; i < kCameras; ++i) {
            CameraRecord record{};
            record.rotation = Matrix3::identity();
            // The cameras share one orientation and stand 0.3 apart along x. With the points at
            // depth 10, two neighbours see a point at an angle of about 1.7 degrees.
            record.translation = {-0.3 * i, 0.0, 0.0};
            // Input ids run from 10 to 14 and differ from the camera indices on purpose of the
            // checks: a selection holds input ids, so camera 1 is selected as 11.
            record.inputIndex = 10 + i;
            ASSERT_EQ(component_->setCamera(i, record), S_OK);
        }
        TrackPoint* trackPoints = nullptr;
        PointObservation* observations = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(component_->getPoints(&trackPoints, &count), S_OK);
        ASSERT_EQ(component_->getObservations(&observations, &count), S_OK);
        // p keeps counting across the links, and point p owns observations 2p and 2p + 1. The
        // first point of link 1-2 is p = 600, with observations 1200 and 1201.
        std::uint32_t p = 0;
        for (const Link& link : links)
            for (std::uint32_t k = 0; k < link.count; ++k, ++p) {
                trackPoints[p] = TrackPoint{{0.5, 0.0, 10.0, 1.0}, 0, 0, 2, -1, observations + 2 * p};
                observations[2 * p] = {link.a, 0, 0, 0};
                observations[2 * p + 1] = {link.b, 0, 0, 0};
            }
    }

    // Writes the settings straight to the tool's store and then restarts it, so the analysis runs
    // at these values. It comes back with that analysis still queued. With passes at 1, cameras 0,
    // 1 and 2 form one group; with 0, no cameras are joined.
    Holder<InspectionTool> makeTool(std::int32_t passes = 1)
    {
        Holder<InspectionTool> tool;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((createObject<InspectionTool, InspectionTool>(tool.put(), ports_)), S_OK);
        tool->settings()->SetInt32(u"sctMinConsistency", 2);
        tool->settings()->SetInt32(u"sctMinConnectivity", passes);
        tool->settings()->SetInt32(u"sctMinMatchesCount", 200);
        EXPECT_EQ(tool->restart(), S_OK);
        return tool;
    }

    void runBackground()
    {
        // The list is moved out before anything runs, so a task that posts again appends to the
        // member and not to the vector being walked. The clear gives the moved-from vector a known
        // empty state.
        std::vector<Holder<ITask>> background = std::move(background_);
        background_.clear();
        for (Holder<ITask>& task : background)
            EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    }

    // The show steps' results in order.
    std::vector<HRESULT> runMain()
    {
        // Results are returned and not checked here, because a superseded step answers E_ABORT and
        // a test may expect just that.
        std::vector<HRESULT> results;
        std::vector<Holder<ITask>> main = std::move(main_);
        main_.clear();
        for (Holder<ITask>& task : main)
            results.push_back(task->Invoke(0, nullptr));
        return results;
    }

    // The queued analyses, then their show steps.
    std::vector<HRESULT> runQueues()
    {
        // Background comes first because the show steps are posted by the analyses; the other way
        // round, the new steps would stay in the queue.
        runBackground();
        return runMain();
    }

    CameraCloudRecord* records()
    {
        std::uint32_t count = 0;
        CameraCloudRecord* out = nullptr;
        EXPECT_EQ(cloud_->getCameras(&count, &out), S_OK);
        return out;
    }

    std::uint32_t graphLines()
    {
        Holder<ISceneNode> node;
        // The all-ones value means there is no graph node at all, which differs from a node with
        // zero lines. Tests use it to show that a graph was taken away.
        if (FAILED(scene_->findNodeByPath(kGraphPath, node.put())) || !node)
            return 0xFFFFFFFFu;
        Holder<IGeometryBatch> batch;
        EXPECT_EQ(node->QueryInterface(IGeometryBatch::IID_, reinterpret_cast<void**>(batch.put())), S_OK);
        std::uint32_t count = 0;
        const BatchLine* lines = nullptr;
        EXPECT_EQ(batch->getLines(&count, &lines), S_OK);
        return count;
    }

    Holder<IRenderScene> scene_;
    Holder<ICameraCloud> cloud_;
    Holder<IComponent> component_;
    // Null, a set of camera input ids or a set of tie points, depending on the test.
    Holder<IUnknown> selection_;
    // What the count callback reports. It is independent of component_, so a test can claim there
    // are none while one still exists.
    std::int32_t components_ = 1;
    InspectionToolPorts ports_;
    std::vector<Holder<ITask>> background_;
    std::vector<Holder<ITask>> main_;
};

TEST_F(InspectionToolTest, ColoursGroupsDrawsTheGraphAndRestoresOnClose)
{
    // The count is not tied to this fixture, so the test compares it with its starting value
    // instead of zero.
    const std::int32_t before = liveInspectionTools();
    {
        Holder<InspectionTool> tool = makeTool();
        EXPECT_EQ(liveInspectionTools(), before + 1);
        // A show step that a restart superseded shows nothing.
        runBackground();
        ASSERT_EQ(main_.size(), 1u);
        // The finished analysis has its show step waiting when this restart makes it stale. The
        // step then aborts and leaves the colours alone, and the newly queued analysis does the
        // showing.
        ASSERT_EQ(tool->restart(), S_OK);
        EXPECT_EQ(runMain(), (std::vector<HRESULT>{E_ABORT}));
        EXPECT_EQ(records()[0].colour, kCameraModeColours[0]);
        EXPECT_EQ(runQueues(), (std::vector<HRESULT>{S_OK}));
        // 600 and 300 join 0, 1 and 2; 150 is below the minimal matches.
        CameraCloudRecord* r = records();
        EXPECT_EQ(r[0].colour, r[1].colour);
        EXPECT_EQ(r[0].colour, r[2].colour);
        // The colour follows from the group number in the record. Camera 3 joins nobody and still
        // gets a group under its own index, while camera 4, which sees no points, keeps its mode
        // colour and gets -1.
        EXPECT_EQ(r[0].colour, connectivityGroupColour(static_cast<std::uint32_t>(r[0].group)));
        EXPECT_EQ(r[3].colour, connectivityGroupColour(3));
        EXPECT_EQ(r[4].colour, kCameraModeColours[1]);
        EXPECT_EQ(r[4].group, -1);
        // From 100 with no limit, inside groups only: 0-1 and 1-2.
        EXPECT_EQ(graphLines(), 2u);
        // All three pairs are kept as edges, though only two are drawn: 2-3 has 150 matches, which
        // is above the drawing limit of 100, but its ends lie in different groups.
        EXPECT_EQ(tool->shownEdges().size(), 3u);
        EXPECT_TRUE(tool->groupProvider()->ready());

        // Equal ends draw no graph, but colour the cameras.
        tool->settings()->SetInt32(u"sctEdgesMatchesMax", 100);
        tool->settings()->SetInt32(u"sctMinConnectivity", 0);
        // This time the restart comes through the changed row and not through a direct call.
        ASSERT_EQ(tool->onRowChanged(u"sctEdgesMatchesMax", 4309), S_OK);
        EXPECT_EQ(runQueues(), (std::vector<HRESULT>{S_OK}));
        // The graph of the earlier run must be gone, not left standing with its old lines.
        EXPECT_EQ(graphLines(), 0xFFFFFFFFu);
        EXPECT_EQ(records()[1].colour, connectivityGroupColour(1));
    }
    // Leaving the block releases the last holder, and the tool puts back the colours and the group
    // numbers that SetUp had written.
    EXPECT_EQ(liveInspectionTools(), before);
    CameraCloudRecord* r = records();
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        EXPECT_EQ(r[i].colour, kCameraModeColours[r[i].displayMode]);
        EXPECT_EQ(r[i].group, static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(graphLines(), 0xFFFFFFFFu);
}

TEST_F(InspectionToolTest, ReversedEndsActAsTheirRange)
{
    // With zero passes no cameras are joined, so all three edges run between groups and the range
    // alone decides which are drawn.
    Holder<InspectionTool> tool = makeTool(0);
    runQueues();
    tool->settings()->SetInt32(u"sctEdgesMatchesMin", 500);
    tool->settings()->SetInt32(u"sctEdgesMatchesMax", 200);
    // Each camera its own group: show the edges between groups.
    tool->settings()->SetInt32(u"sctShowType", 1);
    ASSERT_EQ(tool->restart(), S_OK);
    runQueues();
    // Only 1-2 with 300 lies within 200 to 500.
    EXPECT_EQ(graphLines(), 1u);
}

TEST_F(InspectionToolTest, RestartsOnItsRowsAndEvents)
{
    Holder<InspectionTool> tool = makeTool();
    // Drains the analysis queued by makeTool, so that the first case starts from an empty queue.
    runQueues();
    Holder<IPropertySet> other;
    ASSERT_EQ(createPropertySet(other.put()), S_OK);
    SettingChange ownRow{tool->settings(), u"sctShowType"};
    // A change without a store counts as one for any store, so the key alone decides. The next two
    // entries have the right key in a foreign store and a foreign key in the right store.
    SettingChange anyRow{nullptr, u"sctMinApicalAngle"};
    SettingChange otherStore{other.get(), u"sctShowType"};
    SettingChange ownOtherKey{tool->settings(), u"appLanguage"};
    // Code 0 sends the case to onRowChanged with its row; any other code goes to onPanelEvent with
    // its data.
    struct Case {
        std::uint32_t code;
        void* data;
        std::uint32_t row;
        bool restarts;
    };
    // The tool's rows are 4304 to 4311. Both ends are tried, along with 4303 and 4312 just outside
    // them.
    const Case cases[] = {
        {0, nullptr, 4304, true},
        {0, nullptr, 4311, true},
        {0, nullptr, 4303, false},
        {0, nullptr, 4312, false},
        {kAppEventCurrentComponentChanged, nullptr, 0, true},
        {kAppEventSelectionChanged, nullptr, 0, true},
        {kAppEventSettingChanged, &ownRow, 0, true},
        {kAppEventSettingChanged, &anyRow, 0, true},
        {kAppEventSettingChanged, &otherStore, 0, false},
        {kAppEventSettingChanged, &ownOtherKey, 0, false},
        {kAppEventSettingChanged, nullptr, 0, false},
        {kAppEventHighlightChanged, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " row " << c.row);
        bool redraw = true;
        if (c.code == 0)
            EXPECT_EQ(tool->onRowChanged(u"key", c.row), S_OK);
        else
            EXPECT_EQ(tool->onPanelEvent(nullptr, c.code, c.data, &redraw), S_OK);
        // Counted before the queues run, since running them empties the list for the next case.
        EXPECT_EQ(background_.size(), c.restarts ? 1u : 0u);
        runQueues();
    }
}

TEST_F(InspectionToolTest, SelectionOutsideTheComponentEnablesNoCamera)
{
    Holder<ICameraSet> cameras;
    // Input ids here end at 14, so 999 matches no camera of the component.
    ASSERT_EQ(createSingleIdSet(cameras.put(), 999), S_OK);
    selection_ = Holder<IUnknown>(cameras.get());
    Holder<InspectionTool> tool = makeTool();
    runQueues();
    EXPECT_TRUE(tool->shownEdges().empty());
    CameraCloudRecord* r = records();
    for (std::uint32_t i = 0; i < kCameras; ++i) {
        EXPECT_EQ(r[i].colour, kCameraModeColours[r[i].displayMode]);
        // SetUp wrote i as the group, so -1 shows that the tool ran and left every camera out.
        EXPECT_EQ(r[i].group, -1);
    }
    // A selection of camera 1 alone analyses camera 1 alone.
    ASSERT_EQ(createSingleIdSet(cameras.put(), 11), S_OK);
    selection_ = Holder<IUnknown>(cameras.get());
    ASSERT_EQ(tool->restart(), S_OK);
    runQueues();
    EXPECT_EQ(records()[1].group, 1);
    EXPECT_EQ(records()[0].group, -1);
}

TEST_F(InspectionToolTest, TiePointSelectionEnablesTheCamerasThatObserveItInItsComponentOnly)
{
    GUID id{};
    ASSERT_EQ(component_->getId(&id), S_OK);
    GUID other = id;
    // Flipping one bit makes an id that is certain to differ from the component's own.
    other.Data1 ^= 1;
    // The same point index is tried under both ids, so only the scope can explain the different
    // outcome.
    for (const GUID& scope : {other, id}) {
        Holder<IPointSet> points;
        ASSERT_EQ(createEmptyLike(points.put(), scope), S_OK);
        // Point 0 is seen by cameras 0 and 1.
        ASSERT_EQ(points->add(0), S_OK);
        selection_ = Holder<IUnknown>(points.get());
        // Made anew in each round and released at its end, so the second scope starts from
        // restored camera records.
        Holder<InspectionTool> tool = makeTool();
        runQueues();
        const bool own = std::memcmp(&scope, &id, sizeof id) == 0;
        CameraCloudRecord* r = records();
        // Under the component's own id, cameras 0 and 1 take part and form one edge. Under the
        // other id the point counts for nothing and no edge is left.
        EXPECT_EQ(tool->shownEdges().size(), own ? 1u : 0u);
        EXPECT_EQ(r[0].group >= 0, own);
        EXPECT_EQ(r[1].group >= 0, own);
        EXPECT_EQ(r[2].group, -1);
        runQueues();
    }
}

TEST_F(InspectionToolTest, WidensASelectionToWholeGroups)
{
    Holder<InspectionTool> tool = makeTool();
    runQueues();
    Holder<ICameraSet> selected;
    // Input id 12 is camera 2. It shares no points with camera 0 and reaches it only through
    // camera 1, so the result of 10, 11 and 12 shows that groups are followed through their links.
    ASSERT_EQ(createSingleIdSet(selected.put(), 12), S_OK);
    Holder<ICameraSet> widened;
    ASSERT_EQ(tool->groupProvider()->widenCameraSelection(selected.get(), widened.put()), S_OK);
    EXPECT_EQ(widened->count(), 3u);
    for (std::uint32_t input : {10u, 11u, 12u})
        EXPECT_TRUE(widened->containsId(input));
}

TEST_F(InspectionToolTest, OpeningNeedsAComponentAndRowsKeepTheirOwnDefaults)
{
    // component_ is still set, so the refusal rests on the reported count. S_FALSE comes back and
    // nothing is queued.
    components_ = 0;
    EXPECT_EQ(openInspectionTool(ports_), S_FALSE);
    EXPECT_TRUE(main_.empty() && background_.empty());

    const SettingsRowTable& rows = inspectionToolRows();
    EXPECT_EQ(rows.identity, kInspectionToolRows);
    ASSERT_EQ(rows.count, 8u);
    for (std::uint32_t i = 0; i < rows.count; ++i)
        EXPECT_EQ(rows.rows[i].rowId, 4304 + i);
    EXPECT_EQ(std::u16string(rows.rows[0].key), u"sctMinConnectivity");
    EXPECT_EQ(rows.rows[0].minimum.integer, 1);
    EXPECT_EQ(rows.rows[0].maximum.integer, 20);
    // The row's default is 4, while the analysis falls back to 3 when the key is absent, as
    // checked at the end. The two are separate values, and changing one does not change the other.
    EXPECT_EQ(std::u16string(rows.rows[0].defaultValue.text()), u"4");
    EXPECT_DOUBLE_EQ(rows.rows[1].minimum.real, 0.1);
    EXPECT_DOUBLE_EQ(rows.rows[1].maximum.real, 45.0);
    // A typed number outside its row's range is refused, not clamped.
    Holder<InspectionTool> tool = makeTool();
    std::u16string refusal;
    struct Typed {
        std::uint32_t row;
        const char16_t* text;
        HRESULT answer;
    };
    // Limits are inclusive: row 4304 takes 20 but refuses 0 and 21, and row 4305 takes 0.1 but
    // refuses 0.05 and 50. Text that is no number, such as "x", is not refused by this check.
    const Typed typed[] = {
        {4304, u"0", S_FALSE},  {4304, u"21", S_FALSE}, {4304, u"20", S_OK},
        {4305, u"50", S_FALSE}, {4305, u"0.1", S_OK},   {4305, u"0.05", S_FALSE},
        {4309, u"0", S_OK},     {4304, u"x", S_OK},     {4310, u"7", S_OK},
    };
    for (const Typed& t : typed)
        EXPECT_EQ(tool->checkRowText(u"", t.row, t.text, &refusal), t.answer) << t.row;
    // With the keys absent the analysis runs at the code's values.
    Holder<IPropertySet> empty;
    ASSERT_EQ(createPropertySet(empty.put()), S_OK);
    const ConnectivitySettings settings = readConnectivitySettings(empty.get());
    EXPECT_EQ(settings.minConnectivity, 3);
    EXPECT_EQ(settings.minMatchesCount, 100);
    EXPECT_TRUE(settings.analyzeSelection);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

struct InspectHost {
    ApplicationContext* appContext = nullptr;
};

class InspectCommandTest : public testing::CommandHostTest<InspectHost> {
protected:
    void SetUp() override
    {
        CommandHostTest::SetUp();
        // The registration below dereferences the host's context, which is null until the base
        // set-up has filled it.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(registerInspectionCommand(registry, *host->appContext, nullptr), S_OK);
    }
};

TEST_F(InspectCommandTest, EnabledWithACurrentComponentAndCheckedWhileAToolLives)
{
    // Without a current component the command is not only shown as disabled: invoking it is
    // refused as well.
    EXPECT_FALSE(registry.state(kCommandInspectTool).enabled);
    EXPECT_EQ(registry.state(kCommandInspectTool).checked, 0);
    EXPECT_EQ(registry.invoke(kCommandInspectTool), E_ACCESSDENIED);

    Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(u"component", 2);
    // The component joins the context first and is then made current.
    ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
    ASSERT_EQ(host->appContext->setCurrentComponent(entry.get()), S_OK);
    EXPECT_TRUE(registry.state(kCommandInspectTool).enabled);
    {
        ASSERT_EQ(registry.invoke(kCommandInspectTool), S_OK);
        // The queued panel holds the tool until it is shown.
        EXPECT_EQ(registry.state(kCommandInspectTool).checked, 1);
        ASSERT_NE(liveInspectionTool(), nullptr);
    }
    // Without a window the panel never opens, and the tool goes with its
    // analysis, once the background thread has run it and the main queue
    // its show step.
    while (liveInspectionTools() != 0) {
        pump();
        std::this_thread::yield();
    }
    EXPECT_EQ(registry.state(kCommandInspectTool).checked, 0);
}

} // namespace
} // namespace vm
