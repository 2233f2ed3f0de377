/*
 * Checks the application context's project state: its title, path and flags, the reset a new
 * project makes, the first scene graph, and the members made at start-up and stopped at shutdown.
 * The fixture tests use a fake window, services, log and listener that record what the context
 * does; work posted to the main queue runs when a test pumps. The start-up tests build their own
 * contexts over MemberServices, which hands out FakeMember objects and notes the calls by name, so
 * an order can be compared as a list. FakeMember keeps its shutdown count and stop hook in
 * statics, so a test has to reset what it uses.
 */
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/testing/view_image_loader_defaults.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/scene_node.h"

#include "applications/core/selection/id_set.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace vm {
namespace {

using namespace testing_support;

using ContextProjectTest = ProjectContextFixture;

// The buffer call supplies the characters, but the length comes from GetLength. A null string, a
// failing call or a null buffer gives an empty text.
std::u16string textOf(IString* text)
{
    const char16_t* chars = nullptr;
    std::uint64_t n = 0;
    if (!text || FAILED(text->GetBuffer(&chars, &n)) || !chars)
        return {};
    return std::u16string(chars, text->GetLength());
}

// Takes one context through naming, changing and saving, and compares the title after each step.
TEST_F(ContextProjectTest, TitleFollowsNameFlagsAndSaves)
{
    start();
    ASSERT_EQ(context->startNewProject(), S_OK);
    EXPECT_EQ(ui.lastTitle(), u"New project - Veldmark");

    // Returns the flag as it was before the call: false the first time, true the second. The title
    // gets its star when the main queue runs.
    EXPECT_FALSE(context->markProjectModified(true));
    EXPECT_TRUE(context->markProjectModified(true)); // no change: nothing posted
    pump();
    EXPECT_EQ(ui.lastTitle(), u"New project* - Veldmark");

    // base is what the save service gets, without the project extension; full is what enters the
    // recent files, with it.
    struct Case {
        const char16_t* path;
        const char16_t* base;
        const char16_t* full;
        const char16_t* title;
    };
    // The extension is recognised in any case, and the recent entry keeps its spelling. In
    // site.final the ending is not the project's, so it stays in the name and .vmproj is added.
    // The dot in jobs.v2 belongs to a folder and cuts nothing off.
    const Case cases[] = {
        {u"/data/Site.VMPROJ", u"/data/Site", u"/data/Site.VMPROJ", u"Site - Veldmark"},
        {u"/data/site.final", u"/data/site.final", u"/data/site.final.vmproj", u"site.final - Veldmark"},
        {u"C:\\jobs.v2\\bridge", u"C:\\jobs.v2\\bridge", u"C:\\jobs.v2\\bridge.vmproj", u"bridge - Veldmark"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(context->saveProjectToPath(c.path), S_OK);
        pump();
        EXPECT_EQ(services.saves.back(), c.base);
        EXPECT_EQ(services.recentFiles.back(), c.full);
        EXPECT_EQ(ui.lastTitle(), c.title);
        EXPECT_FALSE(context->isProjectModified());
    }
    // Saving to the current project's own path is not a new target.
    ASSERT_EQ(context->saveProjectToPath(u"C:\\jobs.v2\\bridge.vmproj"), S_OK);
    // The last save names the same project with its extension written out. The stored path has
    // none, so the two count as equal only once the extension is taken off.
    EXPECT_EQ(services.newTargets, (std::vector<bool>{true, true, true, false}));

    // Viewer mode shows in the title and ends with the next save.
    context->setProjectFlags(kProjectViewerMode | 0x2, kProjectViewerMode | 0x2);
    ASSERT_EQ(context->refreshWindowTitle(), S_OK);
    EXPECT_EQ(ui.lastTitle(), u"bridge - Veldmark [Viewer mode]");
    ASSERT_EQ(context->saveProjectToPath(u"/x/bridge"), S_OK);
    // The save clears the second bit along with viewer mode, not just the flag that shows in the
    // title.
    EXPECT_EQ(context->getProjectFlags(), 0u);
}

// The title refresh a save posts may run the moment it is posted (here: a
// save inside a command on the main thread); it must see the saved state.
TEST_F(ContextProjectTest, TitleRefreshPostedByASaveSeesTheSavedFlags)
{
    // Saves from inside a command, so the title refresh is posted while the main thread is already
    // busy with a posted task.
    class SaveCommand final : public ComObject<SaveCommand, IUndoableCommand> {
    public:
        explicit SaveCommand(ApplicationContext* c) : context_(c) {}
        HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
        {
            return context_->saveProjectToPath(u"/data/Site.vmproj");
        }
        HRESULT Undo() override { return S_OK; }
        HRESULT Redo() override { return S_OK; }
        HRESULT GetName(IString** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }

    private:
        ApplicationContext* context_;
    };
    start();
    context->markProjectModified(true);
    context->setProjectFlags(kProjectViewerMode, kProjectViewerMode);
    pump();
    // Drops the titles from the set-up, which carried a star or the viewer mark, so the loop below
    // judges those shown from the save on.
    ui.titles.clear();
    Holder<ITask> save(static_cast<ITask*>(new SaveCommand(context)));
    ASSERT_EQ(context->postMainTask(save.get()), S_OK);
    pump();
    // Without this check the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(ui.titles.empty());
    // Each title is compared and not just the last one, because an early title with the old star
    // would soon be replaced by a correct one.
    for (const std::u16string& title : ui.titles)
        EXPECT_EQ(title, u"Site - Veldmark");
}

// The first save gives the context a path to keep. The refused one must leave that path, the
// modified flag and the number of titles as they were.
TEST_F(ContextProjectTest, FailedSaveChangesNothing)
{
    start();
    ASSERT_EQ(context->saveProjectToPath(u"/data/kept.vmproj"), S_OK);
    context->markProjectModified(true);
    pump();
    // Counted after a pump, so a title change that was still queued from the lines above cannot be
    // blamed on the failed save.
    const std::size_t titles = ui.titles.size();
    services.saveResult = E_ACCESSDENIED;
    EXPECT_EQ(context->saveProjectToPath(u"/data/other"), E_ACCESSDENIED);
    pump();
    StringHolder path;
    ASSERT_EQ(context->getProjectPath(path.put()), S_OK);
    // The stored path is the base form without the extension, although the save was asked for with
    // it.
    EXPECT_EQ(textOf(path.get()), u"/data/kept");
    EXPECT_TRUE(context->isProjectModified());
    EXPECT_EQ(ui.titles.size(), titles);
    EXPECT_EQ(context->saveProjectToPath(nullptr), E_INVALIDARG);
}

// Deduces the lambda's type and moves it into a task. What the lambda captured by reference has to
// outlive the task's run, so the test below waits for its signal before it goes on.
template <class F>
Holder<ITask> makeCallTask(F body)
{
    return Holder<ITask>(static_cast<ITask*>(new CallTask<F>(std::move(body))));
}

// Runs a save, and then a path change with a direct refresh, on the processing thread. Both
// succeed there at once, but the window keeps its old title until the main thread pumps.
TEST_F(ContextProjectTest, SaveOnTheProcessingThreadLeavesTheTitleToTheMainThread)
{
    start();
    context->markProjectModified(true);
    pump();
    ui.titles.clear();
    ui.titleThreads.clear();
    // A flag rather than an event: the task still touches its signal after
    // the waiter wakes.
    std::atomic<bool> done{false};
    HRESULT saved = E_UNEXPECTED;
    // Reports through pointers to the test's locals: the result of the save and the flag that says
    // it may be read.
    class SaveTask final : public ComObject<SaveTask, ITask> {
    public:
        SaveTask(ApplicationContext* c, HRESULT* r, std::atomic<bool>* d) : context_(c), result_(r), done_(d) {}
        HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
        {
            *result_ = context_->saveProjectToPath(u"/data/Site.vmproj");
            // Stored after the result, so once the main thread sees true, the value of saved is
            // complete.
            done_->store(true);
            return S_OK;
        }

    private:
        ApplicationContext* context_;
        HRESULT* result_;
        std::atomic<bool>* done_;
    };
    Holder<ITask> task(static_cast<ITask*>(new SaveTask(context, &saved, &done)));
    ASSERT_EQ(context->postProcessingTask(task.get()), S_OK);
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(saved, S_OK);
    // The save is finished by now, so an empty list shows that its refresh waits in the queue.
    EXPECT_TRUE(ui.titles.empty());
    pump();
    EXPECT_EQ(ui.lastTitle(), u"Site - Veldmark");

    // A path set on a worker thread (a project loaded there) and a direct
    // refresh from it are shown by the main thread too.
    std::atomic<int> calls{0};
    HRESULT refreshed = E_UNEXPECTED;
    auto load = makeCallTask([&] {
        context->setProjectPath(u"/data/Loaded");
        refreshed = context->refreshWindowTitle();
        // Counted last, so that refreshed has been written by the time the main thread stops
        // waiting.
        ++calls;
        return S_OK;
    });
    ASSERT_EQ(context->postProcessingTask(load.get()), S_OK);
    ASSERT_TRUE(waitUntil([&] { return calls.load() != 0; }));
    EXPECT_EQ(refreshed, S_OK);
    // The refresh on the worker has already returned S_OK, which means that it was passed on and
    // not that the title has changed.
    EXPECT_EQ(ui.lastTitle(), u"Site - Veldmark");
    pump();
    EXPECT_EQ(ui.lastTitle(), u"Loaded - Veldmark");
    // Covers the titles of both halves; the list of threads was cleared before the first save.
    for (std::uint64_t thread : ui.titleThreads)
        EXPECT_EQ(thread, currentThreadId());
}

TEST_F(ContextProjectTest, ProjectNameIsTheLastPathComponent)
{
    start();
    struct Case {
        const char16_t* path;
        const char16_t* name;
    };
    const Case cases[] = {{u"/a/b/site", u"site"}, {u"C:\\a\\b\\", u"b"},     {u"plain", u"plain"},
                          {u"", u"New project"},   {nullptr, u"New project"}, {u"mixed\\dir/leaf", u"leaf"}};
    for (const Case& c : cases) {
        ASSERT_EQ(context->setProjectPath(c.path), S_OK);
        StringHolder name;
        ASSERT_EQ(context->getProjectName(name.put()), S_OK);
        EXPECT_EQ(textOf(name.get()), c.name);
    }
    EXPECT_EQ(context->getProjectName(nullptr), E_POINTER);
    ui.window = false;
    // With the window gone there is nothing to write the title on, and the refresh says so.
    EXPECT_EQ(context->refreshWindowTitle(), E_FAIL);
}

// Changes as much state as it can reach first, so that each value checked afterwards can be right
// only because the new project reset it.
TEST_F(ContextProjectTest, NewProjectResetsTheProjectState)
{
    start();
    auto entry = makeEntry(u"old");
    ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
    ASSERT_EQ(context->setProjectPath(u"/old/project"), S_OK);
    // A mask of all ones writes each flag, so the two given here are the ones left set.
    context->setProjectFlags(kProjectModified | kProjectViewerMode, ~0u);
    context->setSceneSwitch(SceneSwitch::ControlPoints, false);
    IRenderScene* scene = context->renderScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(addSceneNode(scene, u"reconstruction\\geometry", u"sparsePointCloud", SceneNodeKind::Group, nullptr),
              S_OK);
    ASSERT_EQ(addSceneNode(scene, u"reconstruction", u"reconstructionBox", SceneNodeKind::Group, nullptr), S_OK);
    // Twice the size and moved by 5 on each axis, with the translation in the last row: unlike the
    // identity in each of its diagonal and translation cells but the last.
    const float moved[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 5, 5, 1};
    ASSERT_EQ(setSceneTransform(scene, u"reconstruction", moved), S_OK);
    modelNameCounter().store(4);
    orthoProjectionNameCounter().store(2);
    std::vector<std::uint32_t> hintValues;
    // The data is read inside the callback, while the event is being sent; just the value is kept,
    // not the pointer.
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kAppEventHintsReset)
            hintValues.push_back(*static_cast<std::uint32_t*>(data));
    };
    log.appendLine(u"old line");
    // Forgets the events of the set-up, so the list compared below starts with the new project.
    listener->codes.clear();

    ASSERT_EQ(context->startNewProject(), S_OK);

    EXPECT_FALSE(logHas(u"old line"));
    EXPECT_EQ(hintValues, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(ui.hintRoutes, (std::vector<std::uint32_t>{kAppEventHintsReset}));
    // The order is part of the check: the hints come first, then one tool change for each of the
    // two editor slots, then the selection, and the ready event closes the list.
    const std::vector<std::uint32_t> expected = {kAppEventHintsReset, kAppEventEditorToolChanged,
                                                 kAppEventEditorToolChanged, kAppEventSelectionChanged,
                                                 kAppEventNewProjectReady};
    EXPECT_EQ(listener->codes, expected);
    // Slots 0 and 1 each hold a camera set with a single id, equal to the slot's number.
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        Holder<IUnknown> tool;
        ASSERT_EQ(context->getEditorTool(slot, tool.put()), S_OK);
        Holder<ICameraSet> set;
        ASSERT_EQ(tool->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(set.put())), S_OK);
        EXPECT_EQ(set->count(), 1u);
        EXPECT_TRUE(set->containsId(slot));
    }
    Holder<IUnknown> tool;
    // There are two slots, so an index of 2 already fails.
    EXPECT_EQ(context->getEditorTool(2, tool.put()), E_FAIL);
    EXPECT_EQ(context->getEditorTool(3, tool.put()), E_FAIL);

    EXPECT_EQ(context->getComponentCount(), 0);
    EXPECT_EQ(context->currentComponentIndex(), 0);
    EXPECT_EQ(context->getProjectFlags(), 0u);
    EXPECT_TRUE(context->getSceneSwitch(SceneSwitch::ControlPoints));
    EXPECT_EQ(ui.lastTitle(), u"New project - Veldmark");
    EXPECT_EQ(modelNameCounter().load(), 0u);
    EXPECT_EQ(orthoProjectionNameCounter().load(), 0u);
    EXPECT_NE(context->sfmPipeline(), nullptr);
    EXPECT_NE(context->controlPointStore(), nullptr);

    std::vector<std::u16string> paths;
    std::vector<SceneNodeRecord> records;
    ASSERT_EQ(listSceneNodes(scene, records), S_OK);
    for (const SceneNodeRecord& node : records)
        paths.push_back(node.path);
    // The nodes added below the groups are gone, while the group they stood in is kept and still
    // occurs exactly once.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), u"reconstruction\\geometry\\sparsePointCloud"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), u"reconstruction\\reconstructionBox"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), u"reconstruction\\geometry"), 1);
    float transform[16];
    ASSERT_EQ(getSceneTransform(scene, u"reconstruction", transform), S_OK);
    // In a 4 by 4 matrix stored as 16 values, the diagonal has the indices 0, 5, 10 and 15, the
    // multiples of 5; so this compares with the identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(transform[i], i % 5 == 0 ? 1.0f : 0.0f);

    // The document replacement is announced from the main queue.
    listener->codes.clear();
    pump();
    EXPECT_EQ(std::count(listener->codes.begin(), listener->codes.end(), kAppEventDocumentReplaced), 1);
}

// Two ways to fail: an unknown algorithm and a service that gives no control point store. In both
// cases the pipeline made earlier has to stay in use.
TEST_F(ContextProjectTest, FrontEndNeedsAKnownAlgorithmAndAControlPointStore)
{
    start();
    Holder<IPropertySet> settings;
    ASSERT_EQ(context->getApplicationSettings(settings.put()), S_OK);
    ASSERT_EQ(settings->SetInt32(u"sfmAlgorithm", 2), S_OK);
    // Kept for comparing addresses, since a failed attempt must not exchange the pipeline.
    IUnknown* before = context->sfmPipeline();
    EXPECT_EQ(context->recreateSfmPipeline(), E_FAIL);
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{u"Invalid alignment algorithm."}));
    EXPECT_EQ(context->sfmPipeline(), before);

    // A known algorithm again, so the failures that follow come from the control point store.
    ASSERT_EQ(settings->SetInt32(u"sfmAlgorithm", 1), S_OK);
    services.withoutControlPoints = true;
    modelNameCounter().store(3);
    listener->codes.clear();
    EXPECT_EQ(context->startNewProject(), E_FAIL);
    // The new project is still announced; the name counters stay.
    EXPECT_EQ(listener->codes.back(), kAppEventNewProjectReady);
    EXPECT_EQ(modelNameCounter().load(), 3u);
    EXPECT_EQ(context->recreateSfmPipeline(), E_FAIL);
    EXPECT_TRUE(logHas(u"Could not initialize SFM pipeline"));
    EXPECT_EQ(context->sfmPipeline(), before);
}

// Compares the list of nodes in its order, parents before children, and then checks the light
// table and how the scene functions treat bad paths.
TEST_F(ContextProjectTest, InitialSceneHasItsNodesAndFourLights)
{
    start();
    Holder<IRenderScene> scene;
    ASSERT_EQ(context->getScene(scene.put()), S_OK);
    struct Expected {
        const char16_t* path;
        SceneNodeKind kind;
        std::uint32_t viewMask;
    };
    const Expected nodes[] = {
        {u"grid", SceneNodeKind::Grid, 0},
        {u"reconstruction", SceneNodeKind::Group, 9},
        {u"reconstruction\\geometry", SceneNodeKind::Group, 0},
        {u"reconstruction\\cameras", SceneNodeKind::Group, 3},
        {u"reconstruction\\residuals", SceneNodeKind::Group, 0},
        {u"reconstruction\\models", SceneNodeKind::Group, 3},
        {u"lights", SceneNodeKind::Group, 0},
        {u"lights\\light0", SceneNodeKind::Light, 0},
        {u"lights\\light1", SceneNodeKind::Light, 0},
        {u"lights\\light2", SceneNodeKind::Light, 0},
        {u"lights\\light3", SceneNodeKind::Light, 0},
    };
    std::vector<SceneNodeRecord> records;
    ASSERT_EQ(listSceneNodes(scene.get(), records), S_OK);
    // An assertion that stops the test, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(records.size(), std::size(nodes));
    for (std::uint32_t i = 0; i < std::size(nodes); ++i) {
        const SceneNodeRecord& node = records[i];
        EXPECT_EQ(node.path, nodes[i].path);
        EXPECT_EQ(node.kind, nodes[i].kind);
        EXPECT_EQ(node.viewMask, nodes[i].viewMask);
    }
    struct Light {
        float x, y, z;
        std::uint32_t colour;
    };
    // The directions have a length of 1: for the first, the squares 0.1667, 0.5 and 0.3333 add up
    // to 1. The expected values have six decimals, hence the tolerance of 5e-7.
    const Light lights[] = {{0.408248f, 0.707107f, 0.577350f, 0xFF4E87B4u},
                            {0.408248f, -0.707107f, 0.577350f, 0xFFB4B4B4u},
                            {-0.816497f, 0.0f, 0.577350f, 0xFFB49C7Du},
                            {0.0f, 0.0f, -1.0f, 0xFF803521u}};
    for (int i = 0; i < 4; ++i) {
        const LightRecord& light = initialLights()[i];
        EXPECT_NEAR(light.direction[0], lights[i].x, 5e-7);
        EXPECT_NEAR(light.direction[1], lights[i].y, 5e-7);
        EXPECT_NEAR(light.direction[2], lights[i].z, 5e-7);
        EXPECT_EQ(light.colour, lights[i].colour);
        const float length = std::sqrt(light.direction[0] * light.direction[0] +
                                       light.direction[1] * light.direction[1] +
                                       light.direction[2] * light.direction[2]);
        EXPECT_NEAR(length, 1.0f, 1e-6);
    }
    Holder<ISceneNode> missing;
    // The null output is reported before the node is searched for, so this gives E_POINTER
    // although light9 does not exist.
    EXPECT_EQ(findSceneNode(scene.get(), u"lights\\light9", nullptr), E_POINTER);
    EXPECT_EQ(findSceneNode(scene.get(), u"lights\\light9", missing.put()), E_FAIL);
    // A name may not contain the path separator, since a\b would read as two levels.
    EXPECT_EQ(addSceneNode(scene.get(), u"grid", u"a\\b", SceneNodeKind::Group, nullptr), E_INVALIDARG);
    EXPECT_EQ(addSceneNode(scene.get(), u"missing", u"a", SceneNodeKind::Group, nullptr), E_FAIL);
    // The empty path is the root, which already holds a grid; a second child of the same name is
    // refused.
    EXPECT_EQ(addSceneNode(scene.get(), u"", u"grid", SceneNodeKind::Group, nullptr), E_INVALIDARG);
}

// The same graph read from the nodes themselves: each view mask, the
// grid's parameters, the lights' stored directions and colours, and the
// context among the scene's observers.
TEST_F(ContextProjectTest, InitialSceneIsMadeOfRealNodes)
{
    start();
    Holder<IRenderScene> scene;
    ASSERT_EQ(context->getScene(scene.put()), S_OK);
    struct Expected {
        const char16_t* path;
        GUID kind;
        std::uint32_t viewMask;
    };
    // Where the listing in the test above gives a view mask of 0, as for the grid, the node itself
    // answers 1. The masks 3 and 9 are the same in both.
    const Expected nodes[] = {
        {u"", kGroupNodeKind, 1},
        {u"grid", kGridNodeKind, 1},
        {u"reconstruction", kGroupNodeKind, 9},
        {u"reconstruction\\geometry", kGroupNodeKind, 1},
        {u"reconstruction\\cameras", kGroupNodeKind, 3},
        {u"reconstruction\\residuals", kGroupNodeKind, 1},
        {u"reconstruction\\models", kGroupNodeKind, 3},
        {u"lights", kGroupNodeKind, 1},
    };
    for (const Expected& expected : nodes) {
        Holder<ISceneNode> node;
        ASSERT_EQ(findSceneNode(scene.get(), expected.path, node.put()), S_OK);
        GUID kind{};
        EXPECT_TRUE(*node->getKind(&kind) == expected.kind);
        EXPECT_EQ(node->getViewMask(), expected.viewMask);
        EXPECT_TRUE(node->isAttached());
    }
    Holder<ISceneGroup> root;
    ASSERT_EQ(scene->getRoot(root.put()), S_OK);
    // The grid, the reconstruction and the lights; the other nodes lie further down.
    EXPECT_EQ(root->getChildCount(), 3u);

    Holder<ISceneNode> gridNode;
    ASSERT_EQ(findSceneNode(scene.get(), u"grid", gridNode.put()), S_OK);
    Holder<IGridGeometry> grid = queryNode<IGridGeometry>(gridNode.get());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->getCellSize(), 1.0f);
    EXPECT_EQ(grid->getHalfCount(), 100u);

    Holder<ISceneGroup> lights;
    ASSERT_EQ(scene->getNodeByPath(u"lights", lights.put()), S_OK);
    ASSERT_EQ(lights->getChildCount(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        Holder<ISceneNode> node;
        ASSERT_EQ(lights->getChild(i, node.put()), S_OK);
        // Builds the digit from the index, so the children must stand in the order light0 to
        // light3.
        EXPECT_EQ(std::u16string(node->getName()), u"light" + std::u16string(1, char16_t(u'0' + i)));
        Holder<IDirectionalLightNode> light = queryNode<IDirectionalLightNode>(node.get());
        ASSERT_TRUE(light);
        std::uint64_t size = 0;
        const float* data = nullptr;
        ASSERT_EQ(light->getLightData(&size, &data), S_OK);
        const LightRecord& record = initialLights()[i];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(data[k], record.direction[k], 1e-6) << i;
        const std::uint32_t c = record.colour;
        // Takes the packed colour apart as red, green, blue and alpha, with alpha from the top
        // byte. For 0xFF4E87B4 that gives 0x4E, 0x87, 0xB4 and 0xFF.
        const std::uint32_t bytes[4] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24};
        // The colour begins at the fifth float, after the direction and one more value, and each
        // byte is scaled from 0..255 to 0..1.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(data[4 + k], static_cast<float>(bytes[k]) / 255.0f) << i;
    }

    // The context watches the scene: it is registered once.
    auto* observer = static_cast<IChangeListener*>(context);
    // Removing tells whether the observer was there: S_OK the first time and S_FALSE the second,
    // so it had been registered exactly once.
    EXPECT_EQ(scene->removeObserver(observer), S_OK);
    EXPECT_EQ(scene->removeObserver(observer), S_FALSE);
    // Registers the context again, so that it goes on watching the scene as it did before the
    // check.
    ASSERT_EQ(scene->addObserver(observer, NodeChangeFlags::ChangeTransform), S_OK);
}

// Sends the event an alignment raises when a component is finished. The project is marked as
// changed within the call, while the component itself arrives with the main queue.
TEST_F(ContextProjectTest, FinishedAlignmentComponentIsAddedAndMarksTheProject)
{
    start();
    ASSERT_EQ(context->startNewProject(), S_OK);
    // The first number is the one the service is asked for; finishedAsked holds the same 4.
    std::uint32_t record[2] = {4, 0};
    EXPECT_EQ(context->dispatchAppEvent(kAppEventComponentFinished, record), S_OK);
    EXPECT_EQ(services.finishedAsked, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(context->getComponentCount(), 0); // added from the main queue
    EXPECT_TRUE(context->isProjectModified());
    pump();
    EXPECT_EQ(context->getComponentCount(), 1);
    EXPECT_EQ(ui.lastTitle(), u"New project* - Veldmark");
    EXPECT_EQ(services.selectedScenes.size(), 2u); // current on arrival, and the explicit selection
}

// The context hears of changes to any kind of node but announces those of a pivot. Another node,
// or none, is passed over with S_OK and no event.
TEST_F(ContextProjectTest, PivotChangesAreAnnounced)
{
    start();
    Holder<IPivotNode> pivotNode;
    ASSERT_EQ(createPivotNode(pivotNode.put()), S_OK);
    Holder<ISceneNode> pivot = queryNode<ISceneNode>(pivotNode.get());
    Holder<ISceneGroup> group;
    ASSERT_EQ(createGroupNode(group.put(), u"other"), S_OK);
    Holder<ISceneNode> other = queryNode<ISceneNode>(group.get());
    listener->codes.clear();
    EXPECT_EQ(context->onChange(other.get(), NodeChangeFlags::ChangeTransform), S_OK);
    EXPECT_EQ(context->onChange(nullptr, NodeChangeFlags::ChangeTransform), S_OK);
    EXPECT_TRUE(listener->codes.empty());
    EXPECT_EQ(context->onChange(pivot.get(), NodeChangeFlags::ChangeTransform), S_OK);
    EXPECT_EQ(listener->codes, (std::vector<std::uint32_t>{kAppEventPivotChanged}));
    ui.window = false;
    EXPECT_EQ(context->onChange(pivot.get(), NodeChangeFlags::ChangeTransform), S_FALSE);
}

// Looks at the list of events as well as the result, so an S_FALSE that came from skipping the
// broadcast would be noticed.
TEST_F(ContextProjectTest, PivotChangeWithoutAMainWindowIsStillBroadcast)
{
    start();
    Holder<IPivotNode> pivotNode;
    ASSERT_EQ(createPivotNode(pivotNode.put()), S_OK);
    Holder<ISceneNode> pivot = queryNode<ISceneNode>(pivotNode.get());
    ui.window = false;
    listener->codes.clear();
    // No window is not a failure: the listeners heard the change.
    EXPECT_EQ(context->onChange(pivot.get(), NodeChangeFlags::ChangeTransform), S_FALSE);
    EXPECT_EQ(listener->codes, (std::vector<std::uint32_t>{kAppEventPivotChanged}));
}

// One object for every member a later subsystem makes: it answers each
// member's interface and does nothing.
class FakeMember final : public ComObject<FakeMember, ISensorDatabase, IMetadataCache, IMapProviderList,
                                          ViewImageLoaderDefaults, IProcessingStatus, IServiceRegistry, IStatusWindow,
                                          IRenderer, IPivot, INavigationHost, IToolHost, IGlyphSource> {
public:
    HRESULT getGlyph(std::uint32_t, GlyphRecord*) override { return E_FAIL; }
    HRESULT buildTileRequest(char*, std::uint64_t, std::int32_t, std::int32_t, std::int32_t) override { return E_FAIL; }
    HRESULT getHost(char*, std::uint64_t) override { return E_FAIL; }
    std::uint16_t getPort() override { return 0; }
    std::uint16_t getZoomLevels() override { return 0; }
    std::uint32_t getTileResolution() override { return 0; }
    std::uint64_t getProviderCount() override { return 0; }
    HRESULT getProviderName(std::uint64_t, IString**) override { return E_INVALIDARG; }
    std::int32_t getSelectedIndex() override { return 0; }
    HRESULT selectProvider(std::int32_t) override { return E_INVALIDARG; }
    HRESULT getStoredToken(char*, std::uint64_t) override { return E_FAIL; }
    HRESULT setToken(const char16_t*) override { return E_FAIL; }
    bool hasToken() override { return false; }
    bool needsToken() override { return false; }
    HRESULT getSensorWidth(const char16_t*, float*) override { return E_FAIL; }
    HRESULT getGpsMode(const char16_t*, std::uint32_t*) override { return E_FAIL; }
    HRESULT getLens(const char16_t*, const double*, double*, std::uint32_t*, std::uint32_t*) override { return E_FAIL; }
    std::uint64_t getStamp() override { return 0; }
    HRESULT addService(IRegisteredService*) override { return E_NOTIMPL; }
    HRESULT findService(const GUID&, IRegisteredService**) override { return E_NOTIMPL; }
    HRESULT getEntry(const char16_t*, IMetadataBlob**) override { return E_FAIL; }
    HRESULT storeEntry(const char16_t*, IMetadataBlob*) override { return S_OK; }
    HRESULT flushMetadataCache() override { return S_OK; }
    HRESULT clearMetadataCache() override { return S_OK; }
    bool isDirty() override { return false; }
    // The status has no text to give: the output is set to null and the call still succeeds.
    HRESULT GetErrorText(IString** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }
    HRESULT GetErrorDetail(IString** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }
    HRESULT GetErrorCode() override { return S_OK; }
    double GetElapsedSeconds() override { return 0; }
    HRESULT createGpuResourceForGeometry(ISceneNode*) override { return E_UNEXPECTED; }
    HRESULT updateGpuResource(ISceneNode*, std::uint32_t) override { return S_OK; }
    HRESULT releaseGpuResource(ISceneNode*) override { return S_OK; }
    HRESULT markChanged() override { return S_OK; }
    HRESULT setViewParameter(std::uint32_t, float) override { return S_OK; }
    HRESULT getViewParameter(std::uint32_t, float*) override { return E_INVALIDARG; }
    HRESULT shutdown() override
    {
        // Counted in a static, because MemberServices keeps just the raw addresses of its fakes
        // and the renderer may be gone by the time a test asks.
        ++rendererShutdowns;
        return S_OK;
    }
    HRESULT createGlyphAtlas(IUnknown*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT lock() override { return S_OK; }
    HRESULT unlock() override { return S_OK; }
    HRESULT shutdownLoader() override
    {
        if (onLoaderShutdown)
            onLoaderShutdown();
        return S_OK;
    }

    // How often a renderer among the fakes was shut down.
    static inline int rendererShutdowns = 0;
    // What the loader among the fakes does when it is stopped.
    static inline std::function<void()> onLoaderShutdown;
};

// A notification centre that records the events it hears.
class CentreProbe final : public ComObject<CentreProbe, INotificationCenter, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // A pump sends ticks of its own. They are left out, so the codes show just the events a
        // test is interested in.
        if (code == kAppEventPumpTick)
            return S_OK;
        codes.push_back(code);
        if (onEvent)
            onEvent(code, data);
        return S_OK;
    }
    HRESULT addNotification(std::int32_t, IString*, IString*, std::uint32_t, ITask*, IString*, std::int32_t,
                            const GUID&) override
    {
        return S_OK;
    }
    HRESULT removeNotification(const GUID&) override { return S_OK; }
    HRESULT runNotificationAction(const GUID&) override { return E_FAIL; }
    HRESULT removeNotificationsLikeAction(IUnknown*) override { return S_FALSE; }
    HRESULT clearNotifications() override { return S_OK; }
    HRESULT saveNotifications(IStream*) override { return E_NOTIMPL; }
    HRESULT loadNotifications(IStream*) override { return E_NOTIMPL; }
    // Shows whether the context gave back its reference; 1 means that the holder in MemberServices
    // is the last owner.
    std::int32_t references() { return referenceCount(); }
    std::vector<std::uint32_t> codes;
    std::function<void(std::uint32_t, void*)> onEvent;
};

// Later subsystems' members made at start-up, each recorded in call order.
class MemberServices final : public DataStoreService,
                             public MapService,
                             public ProjectService,
                             public ProgressService,
                             public ShellService,
                             public ToolStackService,
                             public SceneService {
public:
    HRESULT openSensorDatabase(ISensorDatabase** out) override { return make("sensors", out); }
    HRESULT openMetadataCache(IMetadataCache** out) override { return make("metadata", out); }
    HRESULT createMapProviderList(std::int32_t index, ISettingsStores*, IAppQueues*, IMapProviderList** out) override
    {
        mapIndex = index;
        return make("maps", out);
    }
    HRESULT createTileService(const ViewImageLoaderSetup& setup, IViewImageLoader** out) override
    {
        tileQualities = {setup.defaultQuality, setup.topLevelQuality};
        EXPECT_NE(setup.mapProviders, nullptr);
        // Copied for the tests that want to see the queues and the layer source the loader was
        // given.
        loaderSetup = setup;
        return make("tiles", out);
    }
    // Needs the tile service as an argument, so the context has to make that one first.
    HRESULT createProjectDocumentListener(IViewImageLoader* tiles, IAppEventListener** out) override
    {
        EXPECT_NE(tiles, nullptr);
        calls.push_back("document listener");
        *out = Holder<IAppEventListener>(documentListener.get()).detach();
        return S_OK;
    }
    HRESULT createProgressTracker(ProgressHost* host, IProcessingStatus** out) override
    {
        progressHost = host;
        return make("progress", out);
    }
    void detachProgressTracker(IProcessingStatus*) override { calls.emplace_back("detach progress"); }
    HRESULT createServiceRegistry(IServiceRegistry** out) override { return make("services", out); }
    // Gives out the centre held as a member and not a FakeMember, so a test can read the events it
    // heard.
    HRESULT createNotificationCenter(INotificationCenter** out) override
    {
        calls.emplace_back("notifications");
        *out = Holder<INotificationCenter>(notificationCentre.get()).detach();
        return S_OK;
    }
    HRESULT createToolStacks(IPropertySet* settings, ISelectionHolder* selection, IPivot*, INavigationHost** scene,
                             INavigationHost** view, IToolHost** host) override
    {
        EXPECT_NE(settings, nullptr);
        EXPECT_NE(selection, nullptr);
        // Makes the scene's stack, the view's stack and the tool host in this order, and stops at
        // the first one that fails.
        VM_RETURN_IF_FAILED(make("scene stack", scene));
        VM_RETURN_IF_FAILED(make("view stack", view));
        return make("tool host", host);
    }
    void releaseToolStackContents(INavigationHost*) override { calls.emplace_back("release stack"); }
    // Finds the host's name by its address. The list holds the address of the interface as it was
    // handed out, so the comparison works for a host passed back through that same interface.
    void tickNavigationHost(INavigationHost* host) override
    {
        for (const auto& [name, member] : made)
            if (member == static_cast<void*>(host))
                calls.push_back("tick " + name);
    }
    HRESULT registerEntityKinds(IEntityTypeRegistry*) override
    {
        calls.push_back("entity kinds");
        return S_OK;
    }
    HRESULT createStatusWindow(IStatusWindow** out) override { return make("status", out); }
    HRESULT createRenderer(IRenderScene* scene, IRenderer** out) override
    {
        EXPECT_NE(scene, nullptr);
        // Returns before make is called, so a refused renderer leaves no entry in calls.
        if (FAILED(rendererResult))
            return rendererResult;
        return make("renderer", out);
    }
    HRESULT createLabelGlyphs(IRenderer* renderer, IGlyphSource** out) override
    {
        EXPECT_NE(renderer, nullptr);
        // Clears the output as well, so the context is left with no glyph source after the
        // failure.
        if (FAILED(labelResult)) {
            *out = nullptr;
            return labelResult;
        }
        return make("label glyphs", out);
    }
    HRESULT createPivot(ISelectionHolder* holder, IPivot** out) override
    {
        EXPECT_NE(holder, nullptr);
        return make("pivot", out);
    }
    HRESULT answerRowQuery(void* query) override
    {
        rowQueries.push_back(query);
        return S_OK;
    }
    HRESULT requestTile(IViewImageLoader*, ISfmPipeline*, std::uint32_t input, bool create) override
    {
        tileRequests.push_back({input, create});
        return S_OK;
    }

    // Creates one FakeMember and returns it through the wanted interface. The name goes into calls
    // before the creation, so the list shows what was asked for, and made remembers the address
    // without holding a reference.
    template <class I>
    HRESULT make(const char* what, I** out)
    {
        calls.emplace_back(what);
        VM_RETURN_IF_FAILED((createObject<I, FakeMember>(out)));
        made.emplace_back(what, *out);
        return S_OK;
    }

    std::vector<std::string> calls;
    std::vector<std::pair<std::string, void*>> made;
    // Starts at an index that is not a list position, so the 0 checked later must have come from
    // the context.
    std::int32_t mapIndex = -1;
    std::vector<std::int32_t> tileQualities;
    ViewImageLoaderSetup loaderSetup;
    std::vector<std::pair<std::uint32_t, bool>> tileRequests;
    std::vector<void*> rowQueries;
    HRESULT rendererResult = S_OK;
    HRESULT labelResult = S_OK;
    ProgressHost* progressHost = nullptr;
    // Held here from the start, so the probes outlive the context and can tell their reference
    // counts after its shutdown.
    Holder<ListenerProbe> documentListener{new ListenerProbe};
    Holder<CentreProbe> notificationCentre{new CentreProbe};
};

// A context over `services`, logging to `log`.
HRESULT startContext(MemberServices& services, MemoryContextLog& log, Holder<IApplicationContext>& holder)
{
    // The options refer to the caller's services and log, so both have to live longer than the
    // context in holder.
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    options.log = &log;
    return createApplicationContext(holder.put(), options);
}

// Goes through the life of a context with all members present: the order they are made in, how
// events and requests reach them, and how shutdown lets them go.
TEST(ContextStartUpMembers, LaterSubsystemsMakeTheirMembersInStartUpOrder)
{
    MemberServices services;
    MemoryContextLog log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(startContext(services, log, holder), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    // The list compares order and number at once. Some entries depend on earlier ones: the
    // document listener takes the tile service, and the glyphs take the renderer.
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"sensors", "metadata", "maps", "tiles", "document listener", "progress",
                                        "entity kinds", "status", "renderer", "label glyphs", "pivot", "services",
                                        "notifications", "scene stack", "view stack", "tool host"}));
    EXPECT_NE(services.progressHost, nullptr);
    EXPECT_EQ(services.mapIndex, 0);
    EXPECT_EQ(services.tileQualities, (std::vector<std::int32_t>{-1, 100}));
    Holder<IUnknown> member;
    EXPECT_EQ(context->getRenderer(member.put()), S_OK);
    EXPECT_EQ(context->getPivot(member.put()), S_OK);
    const auto glyphs = std::find_if(services.made.begin(), services.made.end(),
                                     [](const auto& member) { return member.first == "label glyphs"; });
    ASSERT_NE(glyphs, services.made.end());
    // Both sides are addresses of the same interface, so equality means that the context kept the
    // very object it was given.
    EXPECT_EQ(static_cast<void*>(context->labelGlyphs()), glyphs->second);
    // The document listener hears the context's events, and after it the
    // notification centre, though there is no main window.
    std::vector<std::string> heard;
    // Both probes write into one list, since two separate lists could not show which of them heard
    // the event first.
    services.documentListener->onEvent = [&](std::uint32_t, void*) { heard.emplace_back("document"); };
    services.notificationCentre->onEvent = [&](std::uint32_t, void*) { heard.emplace_back("centre"); };
    context->broadcastAppEvent(0x7F01, nullptr);
    EXPECT_EQ(services.documentListener->codes, (std::vector<std::uint32_t>{0x7F01}));
    EXPECT_EQ(services.notificationCentre->codes, (std::vector<std::uint32_t>{0x7F01}));
    EXPECT_EQ(heard, (std::vector<std::string>{"document", "centre"}));
    // Taken off again, so that later events are still recorded in codes but no longer reach the
    // list local to this test.
    services.documentListener->onEvent = nullptr;
    services.notificationCentre->onEvent = nullptr;

    // A panel's row query goes to the settings' language list, then on.
    int query = 0;
    context->dispatchAppEvent(kAppEventRowQuery, &query);
    // The address of query has to arrive unchanged, because the answer is written through it.
    EXPECT_EQ(services.rowQueries, (std::vector<void*>{&query}));
    EXPECT_EQ(services.documentListener->codes.back(), kAppEventRowQuery);
    EXPECT_EQ(context->getControlPointStore(nullptr), E_POINTER);
    Holder<IControlPointStore> controlPoints;
    EXPECT_EQ(context->getControlPointStore(controlPoints.put()), S_OK);

    EXPECT_EQ(context->requestInputTile(12), S_OK);
    EXPECT_EQ(context->requestOrCreateInputTile(13), S_OK);
    // The two requests differ in the flag alone: the first takes what the loader has, and the
    // second lets it create the tile.
    EXPECT_EQ(services.tileRequests, (std::vector<std::pair<std::uint32_t, bool>>{{12, false}, {13, true}}));
    // The thumbnail forms look the input up first; the empty front end has
    // none, and nothing reaches the loader.
    Holder<ILoaderImage> thumbnail;
    // The output is checked before the input is looked up; with an output given, the unknown input
    // 12 is what fails.
    EXPECT_EQ(context->requestInputTile(12, 0, nullptr), E_POINTER);
    EXPECT_EQ(context->requestInputTile(12, 0, thumbnail.put()), E_INVALIDARG);
    EXPECT_EQ(context->requestInputTile(12, static_cast<IImageRequester*>(nullptr)), E_POINTER);
    EXPECT_EQ(thumbnail.get(), nullptr);
    // Each pump ticks the view's navigation host, then the scene's.
    services.calls.clear();
    EXPECT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"tick view stack", "tick scene stack"}));
    services.calls.clear();
    // The count is shared by every fake and lasts from test to test, so it is set to 0 just before
    // the shutdown that is measured.
    FakeMember::rendererShutdowns = 0;
    ASSERT_EQ(context->shutdownApplicationContext(), S_OK);
    // Both navigation hosts let go of their handlers, and the tracker stops
    // reporting to the context before it is released.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"release stack", "release stack", "detach progress"}));
    // The renderer is shut down before the context lets go of it.
    EXPECT_EQ(FakeMember::rendererShutdowns, 1);
    EXPECT_EQ(context->requestInputTile(12), E_FAIL); // the tile service stopped
    // The reference held by MemberServices is the one left, so the context released both probes.
    EXPECT_EQ(services.documentListener->references(), 1);
    EXPECT_EQ(services.notificationCentre->references(), 1);
}

// Runs a body on the main queue when it is run; counts its runs.
class CountedTask final : public ComObject<CountedTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return S_OK;
    }
    std::int32_t references() const { return referenceCount(); }
    // Not atomic: the task is meant for the main queue, and the test reads the count on the same
    // thread.
    int runs = 0;
};

// Restores the fake loader's stop step when a test ends.
struct LoaderShutdownHook {
    // The body captures locals of its test, so it must not stay in the static after the test has
    // returned; the destructor sees to that even when an assertion ends the test early.
    explicit LoaderShutdownHook(std::function<void()> body) { FakeMember::onLoaderShutdown = std::move(body); }
    ~LoaderShutdownHook() { FakeMember::onLoaderShutdown = nullptr; }
};

// The order protects answers that are still on their way: the loader stops while the main queue
// exists, so a late answer can be queued, and then the queue is dropped without running it.
TEST(ContextStartUpMembers, ShutdownStopsTheLoaderOnceBeforeItDropsTheMainQueue)
{
    MemberServices services;
    MemoryContextLog log;
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    options.log = &log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
    // Holds plain pointers into the context. They are used up to the stop of the loader, which
    // happens inside the shutdown.
    const ViewImageLoaderSetup setup = services.loaderSetup;
    ASSERT_NE(setup.mainQueue, nullptr);
    ASSERT_NE(setup.appQueues, nullptr);
    ASSERT_NE(setup.orthoLayers, nullptr);
    EXPECT_FALSE(setup.appQueues->isShuttingDown());
    // Takes a reference of its own, so the source can still be called after the context has let go
    // of it.
    Holder<IOrthoLayerSource> orthoLayers(setup.orthoLayers);

    // A loader thread that answers while the loader stops: its answer was
    // posted before posting ended, and must be dropped, never run.
    Holder<CountedTask> lateAnswer(new CountedTask);
    std::vector<bool> closingWhenStopped;
    LoaderShutdownHook hook([&] {
        services.calls.emplace_back("stop loader");
        // Records that the context already counts as shutting down when the loader is told to
        // stop.
        closingWhenStopped.push_back(setup.appQueues->isShuttingDown());
        // The queue still accepts the task at this point. This is the one task that the log line
        // below counts as dropped.
        EXPECT_EQ(setup.mainQueue->Enqueue(lateAnswer.get()), S_OK);
    });
    services.calls.clear();
    ASSERT_EQ(holder->shutdownApplicationContext(), S_OK);
    // The single entry for the loader also shows that it was stopped once, and before the
    // navigation hosts and the progress tracker.
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"stop loader", "release stack", "release stack", "detach progress"}));
    EXPECT_EQ(closingWhenStopped, (std::vector<bool>{true}));
    EXPECT_EQ(lateAnswer->runs, 0);
    // Dropping a task has to release it too; the reference left is the one in this test.
    EXPECT_EQ(lateAnswer->references(), 1);
    const std::vector<std::u16string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"Shutdown dropped 1 pending tasks of the main queue"),
              lines.end());
    // The resolver the loader was given no longer reaches the components.
    Holder<IWICBitmapSource> layer;
    // The object is alive, but its link to the context is cut, so it fails and does not reach into
    // components that are gone.
    EXPECT_EQ(orthoLayers->openOrthoLayer(GUID{}, kImageKindDeepZoomColour, layer.put()), E_FAIL);
}

// The renderer is refused halfway through start-up, after the loader and the document listener
// were made, so the members that already exist have to be taken down again.
TEST(ContextStartUpMembers, AFailingMemberEndsStartUpAndLetsTheContextGo)
{
    MemberServices services;
    services.rendererResult = E_OUTOFMEMORY;
    int loaderStops = 0;
    // Counts the stops of the loader; the hook has to be in place before creation, because the
    // stop happens inside that call.
    LoaderShutdownHook hook([&] { ++loaderStops; });
    MemoryContextLog log;
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    options.log = &log;
    // A plain pointer, so that the test can see that the failed call left it null.
    IApplicationContext* out = nullptr;
    EXPECT_EQ(createApplicationContext(&out, options), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    // The code in the text is E_OUTOFMEMORY as a hexadecimal number. Comparing the whole list also
    // shows that nothing else was logged.
    EXPECT_EQ(log.lines(),
              (std::vector<std::u16string>{u"The application initialization failed with code 0x8007000e"}));
    // Nothing the failed context made still holds on to what it was given.
    EXPECT_EQ(services.documentListener->references(), 1);
    // The loader it had made was stopped before it was let go.
    EXPECT_EQ(loaderStops, 1);
}

// Unlike the renderer, the label glyphs may fail without ending start-up: the context runs with a
// null glyph source.
TEST(ContextStartUpMembers, LabelGlyphsTheRendererCannotMakeLeaveTheLabelsOut)
{
    MemberServices services;
    services.labelResult = E_NOTIMPL;
    MemoryContextLog log;
    Holder<IApplicationContext> holder;
    ASSERT_EQ(startContext(services, log, holder), S_OK);
    auto* context = static_cast<ApplicationContext*>(holder.get());
    EXPECT_EQ(context->labelGlyphs(), nullptr);
    // Shutdown has to cope with the glyph source that was not made.
    EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
}

} // namespace
} // namespace vm
