// Test support for the camera selection tools: services that answer only
// what the tools use (queues that keep what is posted, an event list, one
// current component, a front end, a render scene), each a stub that
// answers every other call with E_NOTIMPL, zero or null.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/project/tests/three_camera_component.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/render/scene/scene_interfaces.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vm::camera_tool_testing {

template <class Self>
class AppQueuesStub : public ComObject<Self, IAppQueues> {
public:
    HRESULT postMainTask(ITask*) override { return E_NOTIMPL; }
    HRESULT postProcessingTask(ITask*) override { return E_NOTIMPL; }
    HRESULT postBackgroundTask(ITask*) override { return E_NOTIMPL; }
    HRESULT postTask(std::uint32_t, ITask*) override { return E_NOTIMPL; }
    bool isProcessingQueueBusy(bool) override { return false; }
    HRESULT scheduleTimer(double, std::uint32_t, ITask*) override { return E_NOTIMPL; }
    HRESULT scheduleMainTaskAt(std::int64_t, ITask*) override { return E_NOTIMPL; }
    HRESULT scheduleTimerAt(std::int64_t, std::uint32_t, ITask*) override { return E_NOTIMPL; }
    bool isMainThread() override { return false; }
    bool isShuttingDown() const override { return false; }
    ITaskExecutor* processingQueue() override { return nullptr; }
    ITaskExecutor* backgroundQueue() override { return nullptr; }
    HRESULT getTaskExecutor(ITaskExecutor**) override { return E_NOTIMPL; }
    HRESULT getProgressSink(IProgressReportCallback**) override { return E_NOTIMPL; }
    bool requestProcessingCancel() override { return false; }
    HRESULT writeLogMessage(std::uint32_t, std::uint32_t, const MessageArgument*) override { return E_NOTIMPL; }
    HRESULT writeLogText(const char16_t*) override { return E_NOTIMPL; }
};

template <class Self>
class AppEventsStub : public ComObject<Self, IAppEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t, void*) override { return E_NOTIMPL; }
    void broadcastAppEvent(std::uint32_t, void*) override {}
    HRESULT addAppEventListener(IAppEventListener*) override { return E_NOTIMPL; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return E_NOTIMPL; }
};

template <class Self>
class ComponentStoreStub : public ComObject<Self, IComponentStore> {
public:
    HRESULT setCurrentComponent(IComponentEntry*) override { return E_NOTIMPL; }
    HRESULT getCurrentComponent(IComponentEntry**) override { return E_NOTIMPL; }
    HRESULT getLargestComponent(IComponentEntry**) override { return E_NOTIMPL; }
    HRESULT setActiveItem(IComponentItem*) override { return E_NOTIMPL; }
    HRESULT getActiveItem(IComponentItem**) override { return E_NOTIMPL; }
    HRESULT findModelByName(const char16_t*, IComponentItem**) override { return E_NOTIMPL; }
    HRESULT getActiveItemId(GUID*) override { return E_NOTIMPL; }
    HRESULT getSelectionHolder(ISelectionHolder**) override { return E_NOTIMPL; }
    HRESULT getComponent(std::int32_t, IComponentEntry**) override { return E_NOTIMPL; }
    HRESULT addComponent(IComponentEntry*, std::int32_t) override { return E_NOTIMPL; }
    HRESULT removeComponentAt(std::int32_t) override { return E_NOTIMPL; }
    HRESULT clearComponents() override { return E_NOTIMPL; }
    std::int32_t getComponentCount() override { return 0; }
    std::uint64_t componentListChangeCount() override { return 0; }
    std::int32_t indexOfComponent(IComponentEntry*) override { return 0; }
    std::int32_t currentComponentIndex() override { return 0; }
    HRESULT getCurrentComponentId(GUID*) override { return E_NOTIMPL; }
    HRESULT getCurrentComponentObject(IComponent**) override { return E_NOTIMPL; }
    void dropCachedComponent() override {}
    HRESULT findComponentContaining(IUnknown*, IComponentEntry**) override { return E_NOTIMPL; }
    HRESULT findComponentItemById(const GUID&, IComponentItem**) override { return E_NOTIMPL; }
    HRESULT findComponentAndItemById(const GUID&, IUnknown**, IUnknown**) override { return E_NOTIMPL; }
    HRESULT findOrthoProjectionByName(const char16_t*, IComponentItem**) override { return E_NOTIMPL; }
    HRESULT findComponentById(const GUID&, IComponent**) override { return E_NOTIMPL; }
    HRESULT findComponentEntryById(const GUID&, IComponentEntry**) override { return E_NOTIMPL; }
    HRESULT makeUniqueComponentName(const char16_t*, IString**) override { return E_NOTIMPL; }
};

template <class Self>
class ProjectStoresStub : public ComObject<Self, IProjectStores> {
public:
    HRESULT createDocumentRoot(IDocumentRoot**, IControlPointStore**) override { return E_NOTIMPL; }
    HRESULT setDocument(IDocumentRoot*, IControlPointStore*) override { return E_NOTIMPL; }
    HRESULT recreateSfmPipeline() override { return E_NOTIMPL; }
    ISfmPipeline* sfmPipeline() override { return nullptr; }
    IControlPointStore* controlPointStore() override { return nullptr; }
    HRESULT getControlPointStore(IControlPointStore**) override { return E_NOTIMPL; }
    IDocumentRoot* documentRoot() override { return nullptr; }
    ICoordinateSystemTable* coordinateSystemTable() override { return nullptr; }
    ICoordinateSystem* workCoordinateSystem() override { return nullptr; }
    HRESULT applyWorkCoordinateSystem(const char16_t*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT writeCoordinateSystemDetails(IPropertySet*, const char16_t*, ICoordinateSystem*) override
    {
        return E_NOTIMPL;
    }
    IDiskCache* diskCache() override { return nullptr; }
    IMetadataCache* metadataCache() override { return nullptr; }
    ISensorDatabase* sensorDatabase() override { return nullptr; }
    ModelDocumentHost* modelDocumentHost() override { return nullptr; }
    OrthoDocumentHost* orthoDocumentHost() override { return nullptr; }
    std::uint32_t alignmentInputCount() override { return 0; }
    std::uint32_t flaggedInputCount() const override { return 0; }
    std::uint32_t alignedInputScore() const override { return 0; }
    HRESULT requestInputTile(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT requestOrCreateInputTile(std::uint32_t) override { return E_NOTIMPL; }
};

template <class Self>
class SceneViewsStub : public ComObject<Self, ISceneViews> {
public:
    IRenderScene* renderScene() override { return nullptr; }
    HRESULT refreshComponentScene() override { return E_NOTIMPL; }
    HRESULT refreshConstraintScene() override { return E_NOTIMPL; }
    HRESULT refreshResidualScene() override { return E_NOTIMPL; }
    HRESULT attachComponentWidgets() override { return E_NOTIMPL; }
    HRESULT postSelectScene(IComponentEntry*) override { return E_NOTIMPL; }
    HRESULT setEditorTool(IUnknown*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getEditorTool(std::uint32_t, IUnknown**) override { return E_NOTIMPL; }
    HRESULT getEditorToolObject(std::uint32_t, IUnknown**) override { return E_NOTIMPL; }
    std::int32_t getModelDisplayOption(std::uint32_t) override { return 0; }
    void setModelDisplayOption(std::uint32_t, std::int32_t) override {}
    bool getSceneSwitch(SceneSwitch) override { return false; }
    void setSceneSwitch(SceneSwitch, bool) override {}
    std::uint32_t getSceneDisplayValue(SceneDisplayValue) override { return 0; }
    void setSceneDisplayValue(SceneDisplayValue, std::uint32_t) override {}
    INavigationHost* navigationHost(std::uint32_t) override { return nullptr; }
    IToolHost* toolHost() override { return nullptr; }
    IUnknown* selectedSet() override { return nullptr; }
    IUnknown* highlightedSet() override { return nullptr; }
    IGlyphSource* labelGlyphs() override { return nullptr; }
};
// The main queue hands its tasks to `executor` (the registered context's,
// so that they run in order with what the selection helpers post); the
// background queue keeps them until the test runs them.
class Queues final : public AppQueuesStub<Queues> {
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

class Events final : public AppEventsStub<Events> {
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

class Components final : public ComponentStoreStub<Components> {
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

class Stores final : public ProjectStoresStub<Stores> {
public:
    ISfmPipeline* sfmPipeline() override { return frontEnd.get(); }
    Holder<FrontEnd> frontEnd;
};

class Views final : public SceneViewsStub<Views> {
public:
    IRenderScene* renderScene() override { return scene.get(); }
    Holder<IRenderScene> scene;
};

} // namespace vm::camera_tool_testing
