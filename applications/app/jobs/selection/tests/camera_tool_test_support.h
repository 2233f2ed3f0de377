// Test support for the camera selection tools: services that answer only
// what the tools use (queues that keep what is posted, an event list, one
// current component, a front end, a render scene and tool host), each over
// a stub that answers every other call with E_NOTIMPL, zero or null, and
// the fixture that builds them over a registered context.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/selection/camera_selection_tools.h"
#include "applications/app/project/tests/three_camera_component.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vm::camera_tool_testing {

// The main queue hands its tasks to `executor` (the registered context's,
// so that they run in order with what the selection helpers post); the
// background queue keeps them until the test runs them.
class Queues final : public testing::AppQueuesStub<Queues> {
public:
    HRESULT postMainTask(ITask* task) override { return executor ? executor->Submit(task) : E_UNEXPECTED; }
    HRESULT postBackgroundTask(ITask* task) override
    {
        if (FAILED(backgroundRefusal))
            return backgroundRefusal;
        background.emplace_back(task);
        return S_OK;
    }
    // Runs the background tasks posted so far; how many ran.
    std::size_t runBackground()
    {
        std::vector<Holder<ITask>> tasks;
        tasks.swap(background);
        for (Holder<ITask>& task : tasks)
            EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
        return tasks.size();
    }

    ITaskExecutor* executor = nullptr;
    std::vector<Holder<ITask>> background;
    HRESULT backgroundRefusal = S_OK;
};

class Events final : public testing::AppEventsStub<Events> {
public:
    HRESULT addAppEventListener(IAppEventListener* listener) override
    {
        listeners.emplace_back(listener);
        return S_OK;
    }
    HRESULT removeAppEventListener(IAppEventListener* listener) override
    {
        auto found = std::find_if(listeners.begin(), listeners.end(),
                                  [listener](const Holder<IAppEventListener>& held) { return held.get() == listener; });
        if (found == listeners.end())
            return S_FALSE;
        listeners.erase(found);
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        std::vector<Holder<IAppEventListener>> copy = listeners;
        for (Holder<IAppEventListener>& listener : copy)
            (void)listener->onAppEvent(code, data);
    }

    std::vector<Holder<IAppEventListener>> listeners;
};

class Entry final : public ComObject<Entry, IComponentEntry> {
public:
    HRESULT init(IComponent* held)
    {
        component.retain(held);
        return S_OK;
    }
    HRESULT getName(IString**) override { return E_NOTIMPL; }
    HRESULT attachWidgets(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT getComponent(IComponent** out) override
    {
        if (!component)
            return E_FAIL;
        *out = Holder<IComponent>(component.get()).detach();
        return S_OK;
    }
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_NOTIMPL; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_NOTIMPL; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }

    Holder<IComponent> component;
};

class Components final : public testing::ComponentStoreStub<Components> {
public:
    HRESULT getComponent(std::int32_t index, IComponentEntry** out) override
    {
        if (index != -1 || !current)
            return E_FAIL;
        *out = Holder<IComponentEntry>(current.get()).detach();
        return S_OK;
    }
    HRESULT getCurrentComponentId(GUID* out) override
    {
        *out = currentId;
        return S_OK;
    }

    Holder<IComponentEntry> current;
    GUID currentId{};
};

// Inputs 0 to 15; those in `hidden` carry the flag of inputs the camera
// cloud leaves out.
class FrontEnd final : public testing::SfmPipelineStub<FrontEnd> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= 16)
            return E_INVALIDARG;
        Holder<testing::FakeImageInput> input;
        VM_RETURN_IF_FAILED((createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), u"x")));
        input->flags = std::find(hidden.begin(), hidden.end(), index) != hidden.end() ? 0x10000u : 0u;
        *out = input.detach();
        return S_OK;
    }
    std::vector<std::uint32_t> hidden;
};

class Stores final : public testing::ProjectStoresStub<Stores> {
public:
    ISfmPipeline* sfmPipeline() override { return frontEnd.get(); }
    Holder<FrontEnd> frontEnd;
};

// A render scene, and a tool host once the test gives one.
class Views final : public testing::SceneViewsStub<Views> {
public:
    IRenderScene* renderScene() override { return scene.get(); }
    IToolHost* toolHost() override { return host.get(); }
    Holder<IRenderScene> scene;
    Holder<IToolHost> host;
};

// A registered fake context (task executor, selection and highlight
// holders) and the services above, with the three-camera component current
// and the scene's "reconstruction\cameras\cameraCloud" groups (`cloud_`
// the last, at the identity); `setup_` hands the services to the tools.
class CameraToolFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context_.put())), S_OK);
        auto* fake = static_cast<testing::FakeApplicationContext*>(context_.get());
        ASSERT_EQ(createTaskExecutor(executor_.put()), S_OK);
        ASSERT_EQ(createSelectionHolder(selection_.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight_.put()), S_OK);
        fake->taskExecutor = executor_.get();
        fake->selectionHolder = selection_.get();
        fake->highlightHolder = highlight_.get();
        ASSERT_EQ(registerApplicationContext(context_.get()), S_OK);

        ASSERT_EQ((createObject<Queues, Queues>(queues_.put())), S_OK);
        queues_->executor = executor_.get();
        ASSERT_EQ((createObject<Events, Events>(events_.put())), S_OK);
        ASSERT_EQ((createObject<Components, Components>(components_.put())), S_OK);
        ASSERT_EQ((createObject<IComponentEntry, Entry>(components_->current.put(), makeThreeCameraComponent().get())),
                  S_OK);
        ASSERT_EQ((createObject<Stores, Stores>(stores_.put())), S_OK);
        ASSERT_EQ((createObject<FrontEnd, FrontEnd>(stores_->frontEnd.put())), S_OK);
        ASSERT_EQ((createObject<Views, Views>(views_.put())), S_OK);
        ASSERT_NO_FATAL_FAILURE(makeScene());
        setup_.services.queues.retain(queues_.get());
        setup_.services.events.retain(events_.get());
        setup_.services.components.retain(components_.get());
        setup_.services.stores.retain(stores_.get());
        setup_.services.views.retain(views_.get());
    }
    void TearDown() override
    {
        executor_->RunPending();
        if (queues_)
            queues_->background.clear(); // a pass not run holds its tool, which holds the queues
        if (views_ && views_->scene)
            (void)views_->scene->shutdown(); // attached nodes hold the scene
        registerApplicationContext(nullptr);
    }

    static Holder<IComponentEntry> entryOf(IComponent* component)
    {
        Holder<IComponentEntry> entry;
        EXPECT_EQ((createObject<IComponentEntry, Entry>(entry.put(), component)), S_OK);
        return entry;
    }
    static Holder<ISceneNode> nodeOf(ISceneGroup* group)
    {
        Holder<ISceneNode> node;
        EXPECT_EQ(group->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())), S_OK);
        return node;
    }

    Holder<IApplicationContext> context_;
    Holder<ITaskExecutor> executor_;
    Holder<ISelectionHolder> selection_;
    Holder<IHighlightHolder> highlight_;
    Holder<Queues> queues_;
    Holder<Events> events_;
    Holder<Components> components_;
    Holder<Stores> stores_;
    Holder<Views> views_;
    Holder<ISceneGroup> cloud_;
    CameraSelectionSetup setup_;

private:
    void makeScene()
    {
        ASSERT_EQ(createRenderScene(views_->scene.put()), S_OK);
        Holder<ISceneGroup> parent;
        ASSERT_EQ(views_->scene->getRoot(parent.put()), S_OK);
        for (const char16_t* name : {u"reconstruction", u"cameras", u"cameraCloud"}) {
            Holder<ISceneGroup> group;
            ASSERT_EQ(createGroupNode(group.put(), name), S_OK);
            ASSERT_EQ(parent->addChild(nodeOf(group.get()).get()), S_OK);
            parent = group;
        }
        cloud_ = parent;
    }
};

} // namespace vm::camera_tool_testing
