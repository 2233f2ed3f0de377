#include "applications/app/settings/settings_notification.h"
#include "applications/core/entities/entity_type_registry.h"

#include "applications/app/settings/tests/text_expect.h"
#include "applications/core/selection/object_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// The four kinds of delivery write to one list, which is what makes their order visible. The key
// is copied into the entry, so nothing here points into the change after the call returns.
class RecordingTargets final : public SettingsAnnouncementTargets {
public:
    HRESULT onSettingChanged(const SettingChange& change) override
    {
        calls.push_back(u"react " + std::u16string(change.key));
        return S_OK;
    }
    void broadcastToListeners(std::uint32_t code, void* data) override { record(u"listeners", code, data); }
    void notifyNotificationCentre(std::uint32_t code, void* data) override { record(u"centre", code, data); }
    bool hasMainFrame() override { return mainFrame; }
    void deliverToMainFrame(std::uint32_t code, void* data) override { record(u"frame", code, data); }

    void record(const char16_t* who, std::uint32_t code, void* data)
    {
        // The untyped data is taken to be a SettingChange, the only thing these tests send. An
        // unexpected event code is written as " ?", which makes the comparison of the lists fail.
        const auto* change = static_cast<SettingChange*>(data);
        calls.push_back(std::u16string(who) + (code == kAppEventSettingChanged ? u" " : u" ?") + change->key);
    }

    bool mainFrame = false;
    std::vector<std::u16string> calls;
};

TEST(SettingsAnnouncementTest, OrderAndMissingMainFrame)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    RecordingTargets targets;
    // Without a main frame the first three deliveries still take place in order, and S_FALSE tells
    // the caller that the last one was left out.
    EXPECT_EQ(S_FALSE, announceSettingChanged(targets, SettingChange{store.get(), u"k"}));
    EXPECT_EQ((std::vector<std::u16string>{u"react k", u"listeners k", u"centre k"}), targets.calls);

    // The list only grows, so it is emptied before the second sequence is compared as a whole.
    targets.calls.clear();
    targets.mainFrame = true;
    EXPECT_EQ(S_OK, announceSettingChanged(targets, SettingChange{store.get(), u"k"}));
    EXPECT_EQ((std::vector<std::u16string>{u"react k", u"listeners k", u"centre k", u"frame k"}), targets.calls);
}

TEST(SettingsAnnouncementTest, TaskKeepsItsOwnKeyUntilTheMainQueueRuns)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    Holder<ITaskExecutor> queue;
    ASSERT_EQ(S_OK, createTaskExecutor(queue.put()));
    RecordingTargets targets;
    // With a main frame the full sequence of four calls is expected below.
    targets.mainFrame = true;
    {
        std::u16string key = u"appNavigationStyle";
        ASSERT_EQ(S_OK, postSettingChanged(queue.get(), &targets, store.get(), key.c_str()));
        // The buffer is overwritten and then freed at the end of the block, while the task is
        // still waiting. A task that had kept only the pointer would report a row of # or read
        // freed memory.
        key.assign(key.size(), u'#');
    }
    EXPECT_TRUE(targets.calls.empty());
    // Nothing was announced before this point; the reactions run on the thread that drains the
    // queue and not inside postSettingChanged.
    ASSERT_EQ(S_OK, queue->RunPending());
    ASSERT_EQ(4u, targets.calls.size());
    EXPECT_EQ(u"react appNavigationStyle", targets.calls[0]);
    EXPECT_EQ(E_INVALIDARG, postSettingChanged(nullptr, &targets, store.get(), u"k"));
}

// Hosts, lists and handlers are stand-in objects; what was added to what is
// recorded by object.
class RecordingStackFactory final : public NavigationHandlerFactory {
public:
    HRESULT createHandler(const NavigationHandlerRecipe& recipe, IPropertySet* settings, IUnknown** out) override
    {
        // Compared with the number of handlers made so far: failAt 3 lets three succeed and
        // refuses the fourth. The initial -1 never matches, because the count starts at 0.
        if (handlers == failAt)
            return E_OUTOFMEMORY;
        ++handlers;
        std::string name = "h" + std::to_string(static_cast<int>(recipe.kind));
        // Marks in the name that the settings really reached the one kind that is bound to them.
        if (recipe.kind == NavigationHandlerKind::SettingsBoundHandler && settings)
            name += "+settings";
        return make(name, out);
    }
    HRESULT createNavigationHost(IUnknown** out) override { return make("host", out); }
    HRESULT createHandlerList(IUnknown** out) override { return make("list", out); }
    HRESULT createNavigationHandlerList(IUnknown** out) override { return make("listB", out); }
    HRESULT addHandler(IUnknown* list, IUnknown* handler) override
    {
        // Names are appended in call order, so the position in the vector is the position in the
        // list.
        contents[list].push_back(names[handler]);
        return S_OK;
    }
    HRESULT addList(IUnknown* host, IUnknown* list) override
    {
        contents[host].push_back(names[list]);
        return S_OK;
    }

    // A property set serves as the object because it is an IUnknown that is easy to create; its
    // contents are not used. The caller gets one reference and objects keeps another, so an
    // address used as a map key is not freed and given out again while the factory lives.
    HRESULT make(const std::string& name, IUnknown** out)
    {
        Holder<IPropertySet> stand;
        VM_RETURN_IF_FAILED(createPropertySet(stand.put()));
        // The right side is evaluated first, so the number is the size of the map before this
        // entry: the first object ends in #0, the next in #1. That keeps the names unique even
        // when several objects are of the same kind.
        names[stand.get()] = name + "#" + std::to_string(names.size());
        objects.push_back(Holder<IUnknown>(stand.get()));
        *out = stand.detach();
        return S_OK;
    }

    int handlers = 0;
    int failAt = -1;
    std::map<IUnknown*, std::string> names;
    // Hosts and lists share this map: under a list are the names of its handlers, under a host the
    // names of its lists.
    std::map<IUnknown*, std::vector<std::string>> contents;
    std::vector<Holder<IUnknown>> objects;
};

// Cuts the running number off, so "listB#8" becomes "listB" and the expectations do not depend on
// how many objects were made before.
std::vector<std::string> kindsOf(const std::vector<std::string>& entries)
{
    std::vector<std::string> kinds;
    for (const std::string& e : entries)
        kinds.push_back(e.substr(0, e.find('#')));
    return kinds;
}

TEST(NavigationStyleTest, HandlerSetsByStyle)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    // A store without the key reads as style 0, the standard set.
    EXPECT_EQ(0, navigationStyle(settings.get()));

    const NavigationHandlerRecipe* recipe = nullptr;
    std::size_t n = sceneToolStackRecipe(0, &recipe);
    ASSERT_EQ(7u, n);
    EXPECT_EQ(NavigationHandlerKind::WheelZoomHandler, recipe[n - 1].kind);
    EXPECT_EQ(0.001, recipe[n - 1].factor);
    // Style 0 is the special case. The others tried here, the negative one included, share a set
    // that is one handler shorter and ends in another zoom handler with its own factor.
    for (std::int32_t style : {1, 2, -1}) {
        n = sceneToolStackRecipe(style, &recipe);
        ASSERT_EQ(6u, n);
        EXPECT_EQ(NavigationHandlerKind::SceneDragZoomHandler, recipe[n - 1].kind);
        EXPECT_EQ(0.005, recipe[n - 1].factor);
    }
    // The 2-D views' set: drag-out first, the navigators and the rendered
    // items' zoom with the pan button, then the lens-distortion overlay.
    using K = NavigationHandlerKind;
    // The two numbers are compared with the first two arguments of a recipe row; 0 stands where
    // the row has none to give.
    struct Entry {
        K kind;
        std::uint32_t first;
        std::uint32_t second;
    };
    const std::vector<Entry> standard = {
        {K::DragOutHandler, 0, 0},           {K::ImageViewNavigator, 16, 0},    {K::SecondViewNavigator, 16, 0},
        {K::ThirdViewNavigator, 16, 0},      {K::RenderViewZoomHandler, 16, 0}, {K::LensDistortionOverlay, 5, 6},
        {K::ModelToolStandardHandler, 0, 0}, {K::SettingsBoundHandler, 0, 0},   {K::CommandHandlerA, 0, 0},
        {K::CommandHandlerB, 0, 0},
    };
    // Shorter by three rows than the standard set: the model tool handler and both command
    // handlers are left out. The pan button argument is 1 instead of 16, and the overlay takes 1
    // and 5 instead of 5 and 6.
    const std::vector<Entry> alternative = {
        {K::DragOutHandler, 0, 0},       {K::ImageViewNavigator, 1, 0},    {K::SecondViewNavigator, 1, 0},
        {K::ThirdViewNavigator, 1, 0},   {K::RenderViewZoomHandler, 1, 0}, {K::LensDistortionOverlay, 1, 5},
        {K::SettingsBoundHandler, 0, 0},
    };
    for (std::int32_t style : {0, 1, 2}) {
        SCOPED_TRACE(style);
        const std::vector<Entry>& expected = style == 0 ? standard : alternative;
        // Has to be an ASSERT, because the loop below indexes the recipe by the expected size.
        ASSERT_EQ(expected.size(), viewToolStackRecipe(style, &recipe));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].kind, recipe[i].kind) << i;
            EXPECT_EQ(expected[i].first, recipe[i].arguments[0]) << i;
            EXPECT_EQ(expected[i].second, recipe[i].arguments[1]) << i;
        }
    }

    ASSERT_EQ(S_OK, settings->SetInt32(kNavigationStyleKey, 2));
    EXPECT_EQ(2, navigationStyle(settings.get()));
}

TEST(NavigationStyleTest, ToolStacksHoldTheirLists)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    RecordingStackFactory factory;
    ToolStack scene;
    ASSERT_EQ(S_OK, buildSceneToolStack(1, factory, settings.get(), &scene));
    const std::vector<std::string> sceneLists = factory.contents[scene.host.get()];
    EXPECT_EQ((std::vector<std::string>{"listB", "list"}), kindsOf(sceneLists));
    // The plain list comes second in the host and is the same object the stack hands out as its
    // spare list. The names carry numbers, so equal names mean the same object.
    EXPECT_EQ(sceneLists[1], factory.names[scene.spareList.get()]);
    IUnknown* filled = nullptr;
    // The map is keyed by pointer, so the filled list is found by searching for its name. If
    // nothing matched, filled would stay null and the size check below would fail.
    for (auto& [object, name] : factory.names)
        if (name == sceneLists[0])
            filled = object;
    ASSERT_EQ(6u, factory.contents[filled].size());
    EXPECT_EQ("h" + std::to_string(static_cast<int>(NavigationHandlerKind::SceneDragZoomHandler)),
              kindsOf(factory.contents[filled]).back());

    ToolStack view;
    // The same factory goes on counting, so the names of this stack cannot clash with those of the
    // scene stack and the search by name still finds one object.
    ASSERT_EQ(S_OK, buildViewToolStack(0, factory, settings.get(), &view));
    const std::vector<std::string> viewLists = factory.contents[view.host.get()];
    ASSERT_EQ(1u, viewLists.size()) << "the spare list stays outside the host";
    EXPECT_NE(viewLists[0], factory.names[view.spareList.get()]);
    for (auto& [object, name] : factory.names)
        if (name == viewLists[0])
            filled = object;
    const std::vector<std::string> handlers = kindsOf(factory.contents[filled]);
    ASSERT_EQ(10u, handlers.size());
    // Row 7 of the standard set, counted from 0, is the handler bound to the settings, and the
    // suffix proves that the store was passed on to it.
    EXPECT_EQ("h" + std::to_string(static_cast<int>(NavigationHandlerKind::SettingsBoundHandler)) + "+settings",
              handlers[7]);

    // The first failure stops the build; nothing half-built is kept.
    RecordingStackFactory failing;
    failing.failAt = 3;
    // scene still holds the complete stack from above. A null host afterwards shows that a failed
    // build empties its result and does not leave the old one in place.
    EXPECT_EQ(E_OUTOFMEMORY, buildSceneToolStack(0, failing, settings.get(), &scene));
    EXPECT_EQ(nullptr, scene.host.get());
    EXPECT_EQ(3, failing.handlers);
}

// Makes no entity at all; the count alone shows that the registry called this factory.
class CountingEntityFactory final : public ComObject<CountingEntityFactory, IEntityFactory> {
public:
    HRESULT Create(const GUID&, IEntity** out) override
    {
        *out = nullptr;
        ++created;
        return E_NOTIMPL;
    }
    int created = 0;
};

TEST(EntityKindsTest, NamesAndFactoriesRegistered)
{
    Holder<IEntityTypeRegistry> registry;
    ASSERT_EQ(S_OK, createEntityTypeRegistry(registry.put()));
    Holder<CountingEntityFactory> model;
    ASSERT_EQ(S_OK, (createObject<CountingEntityFactory, CountingEntityFactory>(model.put())));
    EntityKindFactories factories;
    // Only the model gets a factory. Registration must succeed with the others left unset, and
    // their names must be known all the same.
    factories.model = model.get();
    ASSERT_EQ(S_OK, registerEntityKinds(registry.get(), factories));

    struct Name {
        const char* name;
        GUID kind;
    };
    // Two names, "ortho" and "orthoprojection", lead to the same kind; the rest have one kind
    // each.
    for (const Name& n : {Name{"controlpoints", kControlPointsKind}, Name{"ortho", kOrthoProjectionKind},
                          Name{"orthoprojection", kOrthoProjectionKind}, Name{"model", kModelKind},
                          Name{"entities", kEntitiesKind}, Name{"map", kMapKind}}) {
        // Starts out zeroed for each name, so a lookup that wrote nothing could not pass on the
        // previous answer.
        GUID found{};
        ASSERT_EQ(S_OK, registry->FindTypeByName(n.name, &found)) << n.name;
        EXPECT_TRUE(IsEqualGUID(n.kind, found)) << n.name;
    }
    Holder<IEntity> entity;
    (void)registry->CreateEntity(kModelKind, entity.put());
    // The result of the call was dropped because this factory always reports failure; being
    // reached exactly once is what counts.
    EXPECT_EQ(1, model->created);
    EXPECT_EQ(E_INVALIDARG, registerEntityKinds(nullptr, factories));
}

// A selection that hands out the parts it was given, by their kind.
class PartsSelection final : public ComObject<PartsSelection, IUnknown> {
public:
    // The first part that knows the interface answers, cameras before measurements, and only then
    // the selection itself. The pointer handed out belongs to the part, so asking it for another
    // interface does not lead back to the selection.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        for (IUnknown* part : {cameras.get(), measurements.get()}) {
            if (part && SUCCEEDED(part->QueryInterface(iid, out)))
                return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }
    Holder<IUnknown> cameras;
    Holder<IUnknown> measurements;
};

class NamingFactories final : public SelectionObjectFactories {
public:
    HRESULT createComponentCommandTask(ISelectionSet*, IUnknown** out) override { return make(u"task", out); }
    HRESULT createMeasurementHolder(ISelectionSet*, IUnknown** out) override { return make(u"measurement", out); }
    HRESULT createSettingsValueHolder(ISelectionSet*, IUnknown** out) override { return make(u"settings", out); }

    HRESULT make(const char16_t* what, IUnknown** out)
    {
        // Recorded before anything can fail, so the list shows which factory was chosen even when
        // no object comes back.
        made.push_back(what);
        // Success without an object, a contradictory answer that the caller has to catch.
        if (giveNothing)
            return S_OK;
        Holder<IPropertySet> stand;
        VM_RETURN_IF_FAILED(createPropertySet(stand.put()));
        *out = stand.detach();
        return S_OK;
    }
    bool giveNothing = false;
    std::vector<std::u16string> made;
};

TEST(SelectionObjectTest, OneKindOfPartOnly)
{
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    // The set needs a member to count as selected cameras in the cases below.
    ASSERT_EQ(S_OK, cameras->add(4));
    Holder<IMeasurementSet> one;
    ASSERT_EQ(S_OK, createMeasurementSet(one.put()));
    ASSERT_EQ(S_OK, one->add(1, MeasurementValues{2, 3}));
    Holder<IMeasurementSet> two;
    ASSERT_EQ(S_OK, createMeasurementSet(two.put()));
    // The values do not matter here; two entries are enough to make the set more than a single
    // measurement.
    ASSERT_EQ(S_OK, two->add(1, MeasurementValues{}));
    ASSERT_EQ(S_OK, two->add(2, MeasurementValues{}));

    struct Case {
        IUnknown* cameras;
        IUnknown* measurements;
        HRESULT expected;
        const char16_t* made;
    };
    // An object is made for cameras alone or for exactly one measurement. Two measurements, a mix
    // of both kinds or nothing at all are answered with E_NOTIMPL.
    const Case cases[] = {
        {cameras.get(), nullptr, S_OK, u"task"},  {nullptr, one.get(), S_OK, u"measurement"},
        {nullptr, two.get(), E_NOTIMPL, nullptr}, {cameras.get(), one.get(), E_NOTIMPL, nullptr},
        {nullptr, nullptr, E_NOTIMPL, nullptr},
    };
    for (const Case& c : cases) {
        Holder<PartsSelection> selection;
        ASSERT_EQ(S_OK, (createObject<PartsSelection, PartsSelection>(selection.put())));
        selection->cameras.retain(c.cameras);
        selection->measurements.retain(c.measurements);
        NamingFactories factories;
        Holder<IUnknown> object;
        EXPECT_EQ(c.expected, createObjectForSelection(selection.get(), factories, object.put()));
        EXPECT_EQ(SUCCEEDED(c.expected), object.get() != nullptr);
        if (c.made) {
            ASSERT_EQ(1u, factories.made.size());
            EXPECT_EQ(std::u16string(c.made), factories.made[0]);
        } else {
            // A refused selection is turned down before a factory is called, so nothing has to be
            // made and thrown away.
            EXPECT_TRUE(factories.made.empty());
        }
    }
    // The current selection's own form: its members are its parts.
    IUnknown* members[] = {one.get()};
    Holder<IObjectSelection> held;
    ASSERT_EQ(S_OK, createObjectSelection(held.put(), 1, members));
    {
        NamingFactories factories;
        Holder<IUnknown> object;
        EXPECT_EQ(S_OK, createObjectForSelection(held.get(), factories, object.put()));
        ASSERT_EQ(1u, factories.made.size());
        EXPECT_EQ(std::u16string(u"measurement"), factories.made[0]);
    }

    Holder<IDocumentSet> documents;
    ASSERT_EQ(S_OK, createDocumentSet(documents.put()));
    NamingFactories factories;
    Holder<IUnknown> object;
    EXPECT_EQ(S_OK, createObjectForSelectionSet(documents.get(), factories, object.put()));
    factories.giveNothing = true;
    // The factory said S_OK but left the result empty, and that is turned into E_FAIL so that
    // success always comes with an object.
    EXPECT_EQ(E_FAIL, createObjectForSelectionSet(cameras.get(), factories, object.put()));
    EXPECT_EQ(E_POINTER, createObjectForSelectionSet(cameras.get(), factories, nullptr));
}

// The main queue of the test is a list the main thread drains by hand.
class TestSceneHost final : public NewSceneHost {
public:
    // Called from the worker while the main thread may be looking at the list, hence the lock. The
    // task is kept even when submitResult is a failure; the return value is what the command acts
    // on.
    HRESULT submitToMainQueue(ITask* task) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.emplace_back(task);
        return submitResult;
    }
    HRESULT startNewProject() override
    {
        ++projectsStarted;
        return S_OK;
    }
    bool processingStagesRunning() override { return stagesRunning; }
    void requestProcessingCancel() override { ++cancels; }
    bool shuttingDown() override { return shutdown.load(); }

    // Waits by polling until a task arrives, so it is to be called only when a worker is about to
    // submit one. The lock is taken anew in each round and released before the yield; otherwise
    // the worker could never add its task.
    Holder<ITask> takePending()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!pending.empty()) {
                    Holder<ITask> task = pending.front();
                    pending.erase(pending.begin());
                    return task;
                }
            }
            std::this_thread::yield();
        }
    }

    std::mutex mutex;
    std::vector<Holder<ITask>> pending;
    HRESULT submitResult = S_OK;
    bool stagesRunning = false;
    int projectsStarted = 0;
    int cancels = 0;
    // Atomic because the main thread sets it while the worker is reading it inside its wait.
    std::atomic<bool> shutdown{false};
};

TEST(NewSceneTest, WorkerWaitsForTheMainThread)
{
    TestSceneHost host;
    // Running stages are what make the command ask for a cancel; the shutdown test leaves this
    // false and expects none. It is set before the worker starts, so it needs no lock.
    host.stagesRunning = true;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, postNewSceneCommand(&host, command.put()));
    StringHolder name;
    ASSERT_EQ(S_OK, command->GetName(name.put()));
    EXPECT_TEXT(u"NewScene", stringText(name));

    // Starts as a failure, so the S_OK checked later must have come from Execute.
    HRESULT workerResult = E_FAIL;
    std::thread worker([&] { workerResult = command->Execute(); });
    Holder<ITask> reposted = host.takePending();
    // The command posts itself and not a separate task object: the same object is an undoable
    // command to the worker and a task to the main queue.
    EXPECT_EQ(static_cast<ITask*>(command.get()), reposted.get());
    // Invoked on the main thread, this starts the project and releases the worker that waits in
    // Execute. Without it the join below would not return.
    EXPECT_EQ(S_OK, reposted->Invoke(0, nullptr));
    worker.join();
    // Read only after the join, which guarantees that the worker's write is complete and visible.
    EXPECT_EQ(S_OK, workerResult);
    EXPECT_EQ(1, host.projectsStarted);
    EXPECT_EQ(1, host.cancels);
    EXPECT_EQ(S_OK, command->Undo());
}

TEST(NewSceneTest, ShutdownEndsTheWaitAndTheProjectStillStarts)
{
    TestSceneHost host;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, postNewSceneCommand(&host, command.put()));
    std::thread worker([&] { (void)command->Execute(); });
    Holder<ITask> reposted = host.takePending();
    // The task has been taken but not invoked, so the shutdown flag is the only thing that can end
    // the worker's wait.
    host.shutdown.store(true);
    worker.join();
    EXPECT_EQ(0, host.projectsStarted);
    // The task outlives the wait that was given up, held by the reference taken from the queue,
    // and still does its work when it is run late.
    EXPECT_EQ(S_OK, reposted->Invoke(0, nullptr));
    EXPECT_EQ(1, host.projectsStarted);
    EXPECT_EQ(0, host.cancels);
}

TEST(NewSceneTest, RefusedSubmissionIsReported)
{
    TestSceneHost host;
    host.submitResult = E_UNEXPECTED;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, postNewSceneCommand(&host, command.put()));
    // Runs on the test's own thread, with nobody there to invoke the task. Execute has to return
    // the refusal at once, as a wait would never end.
    EXPECT_EQ(E_UNEXPECTED, command->Execute());
    EXPECT_EQ(E_INVALIDARG, postNewSceneCommand(nullptr, command.put()));
}

} // namespace
} // namespace vm
