// The ortho direction tool over a headless context whose tool host has a
// real widget manager: the tool set it builds, its toggle, the click on a
// square as one undoable swap, the choice's raster size in the settings,
// the box that leaves the scene or collapses (and one an undo takes away),
// the command's group with the region step first when there is no box, and
// an ortho projection offered as the selection.
#include "applications/ui/panels/ortho_direction_tool.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/testing/scene_tools_fixture.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/command_group.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/render/tools/gizmo_tools.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/widget_test_support.h"
#include "applications/render/tools/transform_commands.h"
#include "applications/ui/panels/ortho_direction_widget.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

using namespace scene_tools_testing;

// The first three rows are the box's axes with half lengths 5, 3 and 2, and the last row is its
// centre (1, 2, 3). The full extents are therefore 10, 6 and 4.
constexpr BoxMatrix kBox = {5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
// The order matters: it is compared index by index with the built set and as a whole with the
// active tools.
const std::vector<std::u16string> kToolNames = {kNavigationToolName, kBoxScaleToolName, kBackgroundToolName,
                                                kOrthoDirectionToolName};

// The scene of the window: its pivot answers the widgets' box questions.
class PivotSceneService final : public SceneService {
public:
    HRESULT createPivot(ISelectionHolder* holder, IPivot** out) override { return createSelectionPivot(out, holder); }
};

// Gives each test a context with a working widget manager and a scene without a box. The panel
// hooks only record their calls, so tests can check when a panel would open or close.
class OrthoToolTest : public SceneToolsFixture {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.log = &log;
        options.services = ContextServices::of(services);
        // The fixture's own services serve as the base. The tool stacks and the scene service are
        // replaced before the context is created from these options.
        options.services.toolStacks = &stacks;
        options.services.scene = &sceneService;
        ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
        context = static_cast<ApplicationContext*>(holder.get());
        Holder<ISelectionHolder> selection;
        ASSERT_EQ(S_OK, context->GetSelectionHolder(selection.put()));
        // The manager works on the context's own selection holder, so it can be made only after
        // the context exists.
        ASSERT_EQ(S_OK, createWidgetManager(stacks.host->manager.put(), selection.get(), nullptr));
        entry = Holder<MetadataEntry>(new MetadataEntry);
        makeCurrent(entry.get());
        scene = context->renderScene();
        ASSERT_TRUE(scene);
        // addBox hangs its node under this group, so it has to exist. It is added only if the
        // scene does not have it yet.
        if (!hasSceneNode(scene, u"reconstruction"))
            ASSERT_EQ(S_OK, addSceneNode(scene, u"", u"reconstruction", SceneNodeKind::Group));
        setup.services = AppServices(context);
        // The pointers are recorded without a reference. A test may call through the widget only
        // while the tool is alive.
        setup.hooks.open = [this](IOrthoDirectionWidget* widget, IPropertySet* store, IUnknown* document) {
            opens.push_back({widget, store, document});
            return S_OK;
        };
        setup.hooks.close = [this] {
            ++closes;
            return S_OK;
        };
        // Runs whatever the set-up queued, so a test starts with nothing pending.
        pump();
    }
    void TearDown() override
    {
        // SetUp may have stopped before there was a context. Otherwise the tools are taken down
        // and their queued work runs while the context still exists, ahead of the base class's
        // teardown.
        if (context) {
            (void)manager()->deactivateLevel(1);
            pump();
        }
        SceneToolsFixture::TearDown();
    }
    // The node gets its transform before it joins the scene. The holder keeps it alive for the raw
    // pointer in setup.box, also after a test removes it from the scene by name.
    void addBox(const BoxMatrix& m = kBox)
    {
        ASSERT_EQ(S_OK, createMarkerNode(u"reconstructionBox", box.put()));
        ASSERT_EQ(S_OK, box->setLocalTransform(m.data()));
        ASSERT_EQ(S_OK, addSceneChild(scene, u"reconstruction", box.get()));
        setup.box = box.get();
    }
    void giveActiveItem()
    {
        Holder<IComponentItem> item(new ActiveItem);
        ASSERT_EQ(S_OK, context->setActiveItem(item.get()));
    }
    // The active "OrthoDirection" tool and its widget.
    Holder<IWidget> directionTool()
    {
        Holder<IWidget> tool;
        // A fatal assertion cannot be used in a function that returns a value, so a failed lookup
        // is reported here and the caller gets an empty holder.
        EXPECT_EQ(S_OK, manager()->findWidget(kOrthoDirectionToolName, tool.put()));
        return tool;
    }
    // The tool's geometry object is also its selection, so the way there is a query on the
    // geometry. A missing tool or geometry gives an empty holder, which callers check before use.
    Holder<IOrthoDirectionSelection> selectionOf(IWidget* tool)
    {
        Holder<IToolGeometry> geometry;
        Holder<IOrthoDirectionSelection> selection;
        if (tool && SUCCEEDED(tool->getGeometry(geometry.put())) && geometry)
            EXPECT_EQ(S_OK, geometry.queryTo(selection));
        return selection;
    }
    IPropertySet* userSettings() { return context->userSettings(); }

    // The arguments of one open call, borrowed and mostly compared for identity.
    struct Open {
        IOrthoDirectionWidget* widget;
        IPropertySet* store;
        IUnknown* document;
    };
    PivotSceneService sceneService;
    Holder<MetadataEntry> entry;
    IRenderScene* scene = nullptr;
    Holder<ISceneNode> box;
    OrthoDirectionToolSetup setup;
    std::vector<Open> opens;
    int closes = 0;
};

TEST_F(OrthoToolTest, TheSetAimsItsFourToolsAtTheBoxWithAClickOnEverySquare)
{
    addBox();
    Holder<IToolSet> set;
    ASSERT_EQ(S_OK, buildOrthoDirectionTool(setup, set.put()));
    ASSERT_EQ(4u, set->getToolCount());
    // Each tool must target a selection whose first member is the box node itself. A copy or
    // another node of the same name would fail the pointer comparison.
    for (std::uint32_t i = 0; i < 4; ++i) {
        Holder<IWidget> tool;
        ASSERT_EQ(S_OK, set->getToolAt(i, tool.put()));
        EXPECT_EQ(std::u16string(tool->getName()), kToolNames[i]);
        Holder<IUnknown> target;
        ASSERT_EQ(S_OK, tool->getTarget(target.put()));
        IObjectSelection* targets = borrowInterface<IObjectSelection>(target.get());
        ASSERT_TRUE(targets);
        Holder<IUnknown> member;
        ASSERT_EQ(S_OK, targets->Item(0, member.put()));
        EXPECT_EQ(borrowInterface<ISceneNode>(member.get()), box.get());
        Holder<IToolGeometry> geometry;
        ASSERT_EQ(S_OK, tool->getGeometry(geometry.put()));
        // Index 2 is the background tool, which is left out of the view mask check.
        if (i != 2) {
            Holder<IRenderable> renderable;
            ASSERT_EQ(S_OK, geometry.queryTo(renderable));
            EXPECT_EQ(9u, renderable->getViewMask()) << i;
        }
    }
    // The set fits a selection of the box node.
    Holder<IWidget> direction;
    ASSERT_EQ(S_OK, set->getToolAt(3, direction.put()));
    const ViewInputEvent click{nullptr, ViewInputKind::Click, ViewInputModifier::LeftButton, 0, 0, 0};
    // The 24 squares are parts 0 to 23 and each one must find a handler. Part 24 is one past the
    // last and answers S_FALSE, which is no error.
    for (std::int32_t part = 0; part < 24; ++part) {
        Holder<IViewInputHandler> handler;
        EXPECT_EQ(S_OK, direction->findHandler(&click, part, handler.put())) << part;
    }
    Holder<IViewInputHandler> none;
    EXPECT_EQ(S_FALSE, direction->findHandler(&click, 24, none.put()));
    // A setup with neither services nor a box is refused.
    EXPECT_EQ(E_INVALIDARG, buildOrthoDirectionTool(OrthoDirectionToolSetup{}, set.put()));
}

TEST_F(OrthoToolTest, TheClickHandlerWantsLeftClicksOnly)
{
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(S_OK, createOrthoDirectionClickHandler(handler.put(), setup.services));
    struct Case {
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::uint32_t priority;
    };
    // A plain left click gets the highest priority and one with Shift a lower one. Other buttons,
    // no button, moves and presses get 0, and the call itself still succeeds.
    const Case cases[] = {
        {ViewInputKind::Click, ViewInputModifier::LeftButton, 3000},
        {ViewInputKind::Click, ViewInputModifier::LeftButton | ViewInputModifier::Shift, 1000},
        {ViewInputKind::Click, ViewInputModifier::RightButton, 0},
        {ViewInputKind::Click, 0, 0},
        {ViewInputKind::Move, ViewInputModifier::LeftButton, 0},
        {ViewInputKind::Press, ViewInputModifier::LeftButton, 0},
    };
    for (const Case& c : cases) {
        const ViewInputEvent event{nullptr, c.kind, c.modifiers, 0, 0, 0};
        // A start value that no case expects, so a handler that leaves the output unwritten fails
        // the comparison.
        std::uint32_t priority = 99;
        EXPECT_EQ(S_OK, handler->getPriority(&event, &priority));
        EXPECT_EQ(c.priority, priority) << c.kind << " " << c.modifiers;
    }
}

TEST_F(OrthoToolTest, PressingTwiceShowsTheToolWithItsPanelThenRemovesBoth)
{
    addBox();
    ASSERT_EQ(S_OK, toggleOrthoDirectionTool(setup));
    // The toggle only queues its work, so the tool and its panel are checked after the queue has
    // run.
    pump();
    EXPECT_EQ(kToolNames, activeTools());
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(userSettings(), opens[0].store);
    // The setup names no document, so the panel opens without one.
    EXPECT_EQ(nullptr, opens[0].document);
    ASSERT_TRUE(opens[0].widget);
    EXPECT_EQ(box.get(), opens[0].widget->boxNode());
    Holder<IWidget> tool = directionTool();
    Holder<IOrthoDirectionSelection> selection = selectionOf(tool.get());
    ASSERT_TRUE(selection);
    // The starting choice, before anything has been clicked: direction 21 in mode 0.
    EXPECT_EQ(21u, selection->getSideCornerIndex());
    EXPECT_EQ(0u, selection->getSelectionMode());

    // The same call with the same setup. What it does depends on whether the tool is already
    // active.
    ASSERT_EQ(S_OK, toggleOrthoDirectionTool(setup));
    pump();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_EQ(1, closes);
}

TEST_F(OrthoToolTest, TheShowTaskHandsTheDocumentToTheFirstPanelAndNeedsABox)
{
    Holder<IPropertySet> document;
    ASSERT_EQ(S_OK, createPropertySet(document.put()));
    setup.document = document.get();
    Holder<ITask> show;
    ASSERT_EQ(S_OK, createShowOrthoDirectionTask(show.put(), setup));
    // Neither the setup nor the scene has a box yet. The run fails without opening a panel, as the
    // single open counted at the end confirms.
    EXPECT_EQ(E_FAIL, show->Invoke(0, nullptr));
    // Without a box of its own it takes the scene's when it runs.
    addBox();
    // addBox has filled in setup.box. Clearing it leaves the scene as the only way to the box.
    setup.box = nullptr;
    // The same task object runs again, so the failed run has not used it up.
    EXPECT_EQ(S_OK, show->Invoke(0, nullptr));
    pump();
    EXPECT_EQ(kToolNames, activeTools());
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(static_cast<IUnknown*>(document.get()), opens[0].document);
    EXPECT_EQ(box.get(), opens[0].widget->boxNode());
}

TEST_F(OrthoToolTest, AClickIsOneSwapThatUndoAndRedoRepeat)
{
    addBox();
    ASSERT_EQ(S_OK, toggleOrthoDirectionTool(setup));
    pump();
    Holder<IWidget> tool = directionTool();
    Holder<IOrthoDirectionSelection> selection = selectionOf(tool.get());
    ASSERT_TRUE(selection);
    // Set directly and not through a command, so the click below is the only thing to undo. The
    // top type differs from the starting mode, which shows that the click keeps the mode and does
    // not reset it.
    ASSERT_EQ(S_OK, selection->setSelection(21, kOrthoTypeTop));
    pump();

    const ViewInputEvent click{nullptr, ViewInputKind::Click, ViewInputModifier::LeftButton, 0, 0, 0};
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(S_OK, tool->findHandler(&click, 5, handler.put()));
    IWidgetPartTarget* part = borrowInterface<IWidgetPartTarget>(handler.get());
    ASSERT_TRUE(part);
    // The event does not say which square was hit. The part is therefore handed over separately,
    // after begin and before process, which needs it to build the swap.
    ASSERT_EQ(S_OK, handler->begin(&click));
    ASSERT_EQ(S_OK, part->setWidgetPart(tool.get(), 5));
    EXPECT_EQ(S_FALSE, handler->process(&click));
    (void)handler->end(nullptr);
    // The swap is a queued command, so the selection is read only after the queue has run.
    pump();
    // The clicked square with the mode the widget had.
    EXPECT_EQ(5u, selection->getSideCornerIndex());
    EXPECT_EQ(kOrthoTypeTop, selection->getSelectionMode());

    Holder<ITaskExecutor> queue = executor();
    // The command now holds (21, top) and swaps it with (5, top). Redo runs the same swap the
    // other way.
    ASSERT_EQ(S_OK, queue->Undo());
    pump();
    EXPECT_EQ(21u, selection->getSideCornerIndex());
    EXPECT_EQ(kOrthoTypeTop, selection->getSelectionMode());
    ASSERT_EQ(S_OK, queue->Redo());
    pump();
    EXPECT_EQ(5u, selection->getSideCornerIndex());
    // The tool stays through the swaps.
    EXPECT_EQ(kToolNames, activeTools());
}

TEST_F(OrthoToolTest, AChoiceWritesItsTypeAndTheRasterOfItsImageAxes)
{
    addBox();
    ASSERT_EQ(S_OK, toggleOrthoDirectionTool(setup));
    pump();
    Holder<IWidget> tool = directionTool();
    Holder<IOrthoDirectionSelection> selection = selectionOf(tool.get());
    ASSERT_TRUE(selection);
    IOrthoDirectionWidget* widget = opens.at(0).widget;
    IPropertySet* store = userSettings();
    // With a pixel size of 0.1 each count is ten times the extent: 100, 60 or 40.
    ASSERT_EQ(S_OK, store->SetFloat(kOrthoPixelSizeKey, 0.1f));
    // Box extents 10, 6 and 4.
    for (std::uint32_t d : {0u, 5u, 13u, 21u, 22u}) {
        // Direction 21 looks along the vertical axis, yet it is set here with the side type. The
        // selection takes the pair as given, and the raster follows the axes of d itself.
        ASSERT_EQ(S_OK, selection->setSelection(d, kOrthoTypeSide));
        pump();
        float extents[3];
        // These are full lengths, twice the half lengths in the box matrix.
        widget->getBoxExtents(extents);
        EXPECT_FLOAT_EQ(10.0f, extents[0]);
        EXPECT_FLOAT_EQ(6.0f, extents[1]);
        EXPECT_FLOAT_EQ(4.0f, extents[2]);
        const BoxTables& tables = widget->boxTables();
        // The type is stored as a signed integer, hence the cast. The fallback of -1 is no type,
        // so a missing entry cannot pass for one.
        EXPECT_EQ(static_cast<std::int32_t>(kOrthoTypeSide), store->GetInt32(kOrthoCommandTypeKey, -1));
        EXPECT_EQ(orthoPixelCount(extents[orthoHorizontalAxis(tables, d)], 0.1f), store->GetUInt32(kOrthoWidthKey, 0))
            << d;
        EXPECT_EQ(orthoPixelCount(extents[orthoVerticalAxis(tables, d)], 0.1f), store->GetUInt32(kOrthoHeightKey, 0))
            << d;
    }
    // 21 spans x and y: 10 / 0.1 by 6 / 0.1.
    ASSERT_EQ(S_OK, selection->setSelection(21, kOrthoTypeTop));
    // Read without running the queue: the settings are written during setSelection.
    EXPECT_EQ(100u, store->GetUInt32(kOrthoWidthKey, 0));
    EXPECT_EQ(60u, store->GetUInt32(kOrthoHeightKey, 0));
    // Directions end at 23 and modes at 3. Each call breaks just one of the two limits, so both
    // are checked separately.
    EXPECT_EQ(E_INVALIDARG, selection->setSelection(24, 0));
    EXPECT_EQ(E_INVALIDARG, selection->setSelection(3, 4));
}

// The view the tests draw the widget in.
struct DrawView {
    // The camera looks at the box centre (1, 2, 3). The view block is filled from the camera, so
    // the pose has to be set first.
    DrawView()
    {
        const double eye[3] = {40, -60, 30};
        const double target[3] = {1, 2, 3};
        view.setPose(testing::poseLookingAt(eye, target));
        testing::fillViewBlock(view.camera.get(), testing::kViewWidth, testing::kViewHeight, &view.target.block);
    }
    // The geometry takes its view as a plain IUnknown, and going through IViewHost picks one
    // definite base for it.
    IUnknown* host() { return static_cast<IViewHost*>(&view.host); }
    testing::TestView view;
};

TEST_F(OrthoToolTest, ABoxThatLeftTheScenePopsTheToolButACollapsedOneDoesNot)
{
    addBox();
    ASSERT_EQ(S_OK, toggleOrthoDirectionTool(setup));
    pump();
    Holder<IWidget> tool = directionTool();
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(S_OK, tool->getGeometry(geometry.put()));
    DrawView draw;
    ToolPickMesh mesh;
    ASSERT_EQ(S_OK, geometry->getPickMesh(draw.host(), &mesh));
    // 80 arrow vertices, 56 rod vertices and 4 for each of the 24 squares: 80 + 56 + 96 = 232.
    EXPECT_EQ(232u, mesh.vertexCount);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first matrix has a zero second axis, the second a NaN in its third.
    const BoxMatrix collapsed[] = {
        {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1},
        {5, 0, 0, 0, 0, 3, 0, 0, 0, 0, nan, 0, 1, 2, 3, 1},
    };
    for (const BoxMatrix& m : collapsed) {
        ASSERT_EQ(S_OK, box->setLocalTransform(m.data()));
        // The node is still in the scene, so this is E_FAIL and not the S_FALSE of a missing box.
        // The mesh is emptied, and running the queue shows that no removal of the tool was posted.
        EXPECT_EQ(E_FAIL, geometry->getPickMesh(draw.host(), &mesh));
        EXPECT_EQ(0u, mesh.vertexCount);
        pump();
        EXPECT_EQ(kToolNames, activeTools());
    }
    // A usable transform brings the mesh back in the same tool, which is why a collapsed box must
    // not end it.
    ASSERT_EQ(S_OK, box->setLocalTransform(kBox.data()));
    ASSERT_EQ(S_OK, geometry->getPickMesh(draw.host(), &mesh));

    ASSERT_EQ(S_OK, removeSceneChild(scene, u"reconstruction", u"reconstructionBox"));
    // The mesh request is what notices the missing box. It answers S_FALSE with an empty mesh and
    // leaves the removal of the tool to the queue, so the tools are checked after the pump.
    EXPECT_EQ(S_FALSE, geometry->getPickMesh(draw.host(), &mesh));
    EXPECT_EQ(0u, mesh.vertexCount);
    pump();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_EQ(1, closes);
}

TEST_F(OrthoToolTest, TheCommandNeedsAnActiveItemAndRunsTheRegionStepFirstWithoutABox)
{
    const OrthoToolPanelHooks hooks = setup.hooks;
    // Both ways in refuse without an active item, whether or not there is a box.
    EXPECT_EQ(E_FAIL, onShowOrthoProjectionWidget(setup.services, hooks));
    EXPECT_EQ(E_FAIL, queueShowOrthoDirection(setup.services, nullptr, hooks));
    giveActiveItem();

    Holder<ICommandGroup> group;
    ASSERT_EQ(S_OK, buildShowOrthoProjectionGroup(setup.services, hooks, group.put()));
    // The region step comes first because the show task after it fails when the scene has no box.
    EXPECT_EQ(2u, group->GetCount());
    Holder<IString> name;
    ASSERT_EQ(S_OK, group->GetName(name.put()));
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, name->GetBuffer(&chars, &count));
    EXPECT_EQ(std::u16string(u"ShowOrthoProjectionWidget"), std::u16string(chars));

    // With a box the group only forwards the show task, which then runs on
    // the main queue.
    addBox();
    ASSERT_EQ(S_OK, buildShowOrthoProjectionGroup(setup.services, hooks, group.put()));
    ASSERT_EQ(1u, group->GetCount());
    // Executing the group only passes the show task on, so the tool appears after the pump.
    ASSERT_EQ(S_OK, group->Execute());
    pump();
    EXPECT_EQ(kToolNames, activeTools());

    // The properties' switch: the show task on the main queue toggles it
    // off again.
    ASSERT_EQ(S_OK, queueShowOrthoDirection(setup.services, nullptr, hooks));
    pump();
    EXPECT_TRUE(activeTools().empty());
}

// Runs a pick-mesh build of `geometry` in `view` while the main queue
// undoes it.
class DrawWhileUndoing final : public UndoableCommandObject<DrawWhileUndoing> {
public:
    // The geometry is retained but the view is only borrowed, so the view must outlive the undo.
    HRESULT init(IToolGeometry* geometry, IUnknown* view)
    {
        geometry_.retain(geometry);
        view_ = view;
        return S_OK;
    }
    // Running the command changes nothing. It only has to get onto the undo stack.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    HRESULT Undo() override
    {
        ToolPickMesh mesh;
        // The answer is kept for the test to compare, and Undo succeeds whatever it was, so the
        // queue's own result stays apart from it.
        answer = geometry_->getPickMesh(view_, &mesh);
        return S_OK;
    }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"DrawWhileUndoing"); }

    // Starts as a value the test does not expect, so an Undo that never ran is noticed.
    HRESULT answer = E_UNEXPECTED;

private:
    // The destructor is private so that only the reference count ends the object, and the base
    // class needs access to it for that.
    friend class ComObject<DrawWhileUndoing, IUndoableCommand>;
    ~DrawWhileUndoing() override = default;
    Holder<IToolGeometry> geometry_;
    IUnknown* view_ = nullptr;
};

TEST_F(OrthoToolTest, AnUndoThatTakesTheBoxAwayLeavesTheToolToItsOwnCommands)
{
    addBox();
    ASSERT_EQ(S_OK, toggleOrthoDirectionTool(setup));
    pump();
    Holder<IWidget> tool = directionTool();
    Holder<IToolGeometry> geometry;
    ASSERT_EQ(S_OK, tool->getGeometry(geometry.put()));
    // Declared before the command, which borrows its host.
    DrawView draw;
    Holder<DrawWhileUndoing> command;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(S_OK, (createObject<DrawWhileUndoing, DrawWhileUndoing>(command.put(), geometry.get(), draw.host())));
    Holder<ITaskExecutor> queue = executor();
    ASSERT_EQ(S_OK, queue->Submit(command.get()));
    pump();
    // The box goes directly from the scene, after the command has run. The command therefore stays
    // the latest entry to undo.
    ASSERT_EQ(S_OK, removeSceneChild(scene, u"reconstruction", u"reconstructionBox"));
    ASSERT_EQ(S_OK, queue->Undo());
    // The same answer as for a box removed outside an undo, but here no removal of the tool
    // follows: the set is still active after the queue has run.
    EXPECT_EQ(S_FALSE, command->answer);
    pump();
    EXPECT_EQ(kToolNames, activeTools());
}

class EventLog final : public ComObject<EventLog, IAppEventListener> {
public:
    // The data is read as an object only for this one code, since other events may carry something
    // else. The pointers are kept without a reference.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kOrthoToolItemChangedEvent)
            items.push_back(static_cast<IUnknown*>(data));
        return S_OK;
    }
    std::vector<IUnknown*> items;
};

TEST_F(OrthoToolTest, OfferedOneOrthoProjectionTheHandlerHandsItToThePanelAndKeepsTheInput)
{
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
    Holder<ComponentEntry> projections;
    ASSERT_EQ(S_OK, createComponentEntry(projections.put()));
    ASSERT_EQ(S_OK, projections->initComponentEntry(component.get(), 0, {}));
    ASSERT_EQ(S_OK, context->addComponent(projections.get(), -1));
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("vm-ortho-direction-" + std::to_string(::getpid()));
    Holder<IFileDiskCache> cache;
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16(folder.string()).c_str(), cache.put()));
    GUID id{};
    id.Data1 = 0x7001;
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, testing::makeTestOrthoProjection(id, GUID{}, 1, cache.get(), projection.put()));
    Holder<IOrthoParameters> parameters;
    ASSERT_EQ(S_OK, createDefaultOrthoParameters(parameters.put()));
    Holder<IReconstructionRegion> region;
    // The region is derived from the projection, and the document is then built from the
    // parameters, the region and the projection. Inserted into an entry of the context, it can be
    // found by its id.
    ASSERT_EQ(S_OK, createRegionFromProjection(projection.get(), region.put()));
    Holder<IOrthoDocument> ortho;
    ASSERT_EQ(S_OK, createOrthoDocument(context->orthoDocumentHost(), ortho.put(), parameters.get(), region.get(),
                                        projection.get()));
    ASSERT_EQ(S_OK, projections->insertOrtho(ortho.get(), -1));
    GUID documentId{};
    // The offer is made by the document's id, which is not the id given to the projection above.
    ortho->getId(&documentId);

    Holder<EventLog> events(new EventLog);
    ASSERT_EQ(S_OK, context->addAppEventListener(events.get()));
    Holder<IViewInputHandler> handler;
    ASSERT_EQ(S_OK, createOrthoDirectionClickHandler(handler.put(), setup.services));
    ISelectionHandler* offered = borrowInterface<ISelectionHandler>(handler.get());
    ASSERT_TRUE(offered);
    const GUID unknown = makeGuid("0D1E2F30-0000-4000-8000-000000000077");
    Holder<IDocumentSet> known, other;
    ASSERT_EQ(S_OK, createSingleDocumentSet(known.put(), documentId));
    ASSERT_EQ(S_OK, createSingleDocumentSet(other.put(), unknown));
    // An id no document has, no selection at all, and an object that is not a document set are all
    // passed over with S_OK and send no event.
    EXPECT_EQ(S_OK, offered->offerSelection(other.get()));
    EXPECT_EQ(S_OK, offered->offerSelection(nullptr));
    EXPECT_EQ(S_OK, offered->offerSelection(component.get()));
    pump();
    EXPECT_TRUE(events->items.empty());
    // S_FALSE means the handler took the offer and goes on receiving input. The event arrives
    // through the queue, so it is counted after the pump.
    EXPECT_EQ(S_FALSE, offered->offerSelection(known.get()));
    pump();
    ASSERT_EQ(1u, events->items.size());
    // The event carries an IUnknown, so the document interface is queried before the pointers are
    // compared.
    EXPECT_EQ(borrowInterface<IOrthoDocument>(events->items[0]), ortho.get());
    EXPECT_TRUE(context->isProjectModified());

    (void)context->removeAppEventListener(events.get());
    // The local references to the handler, document and projection go before the cache is closed,
    // and the folder is deleted last. The error_code overload does not throw, so a failed clean-up
    // does not fail the test.
    handler.reset();
    ortho.reset();
    projection.reset();
    cache->close();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace vm
