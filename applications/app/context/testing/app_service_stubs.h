// Stubs of the application's services for tests: each answers every call
// with E_NOTIMPL, zero, false or null (and ignores what it is told), so
// that a fake derives from it and overrides only what its test uses.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm::testing {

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

// The queues of another object, every call passed on unchanged, so that a
// fake derives from it and overrides only the queue its test holds back.
template <class Self>
class AppQueuesForwarder : public ComObject<Self, IAppQueues> {
public:
    explicit AppQueuesForwarder(IAppQueues* inner) : inner_(inner) {}
    HRESULT postMainTask(ITask* task) override { return inner_->postMainTask(task); }
    HRESULT postProcessingTask(ITask* task) override { return inner_->postProcessingTask(task); }
    HRESULT postBackgroundTask(ITask* task) override { return inner_->postBackgroundTask(task); }
    HRESULT postTask(std::uint32_t type, ITask* task) override { return inner_->postTask(type, task); }
    bool isProcessingQueueBusy(bool ignore) override { return inner_->isProcessingQueueBusy(ignore); }
    HRESULT scheduleTimer(double delay, std::uint32_t type, ITask* task) override
    {
        return inner_->scheduleTimer(delay, type, task);
    }
    HRESULT scheduleMainTaskAt(std::int64_t due, ITask* task) override { return inner_->scheduleMainTaskAt(due, task); }
    HRESULT scheduleTimerAt(std::int64_t due, std::uint32_t type, ITask* task) override
    {
        return inner_->scheduleTimerAt(due, type, task);
    }
    bool isMainThread() override { return inner_->isMainThread(); }
    bool isShuttingDown() const override { return inner_->isShuttingDown(); }
    ITaskExecutor* processingQueue() override { return inner_->processingQueue(); }
    ITaskExecutor* backgroundQueue() override { return inner_->backgroundQueue(); }
    HRESULT getTaskExecutor(ITaskExecutor** out) override { return inner_->getTaskExecutor(out); }
    HRESULT getProgressSink(IProgressReportCallback** out) override { return inner_->getProgressSink(out); }
    bool requestProcessingCancel() override { return inner_->requestProcessingCancel(); }
    HRESULT writeLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) override
    {
        return inner_->writeLogMessage(id, count, arguments);
    }
    HRESULT writeLogText(const char16_t* line) override { return inner_->writeLogText(line); }

private:
    IAppQueues* inner_;
};

template <class Self>
class MapProviderListStub : public ComObject<Self, IMapProviderList> {
public:
    HRESULT buildTileRequest(char*, std::uint64_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT getHost(char*, std::uint64_t) override { return E_NOTIMPL; }
    std::uint16_t getPort() override { return 0; }
    std::uint16_t getZoomLevels() override { return 0; }
    std::uint32_t getTileResolution() override { return 0; }
    std::uint64_t getProviderCount() override { return 0; }
    HRESULT getProviderName(std::uint64_t, IString**) override { return E_NOTIMPL; }
    std::int32_t getSelectedIndex() override { return 0; }
    HRESULT selectProvider(std::int32_t) override { return E_NOTIMPL; }
    HRESULT getStoredToken(char*, std::uint64_t) override { return E_NOTIMPL; }
    HRESULT setToken(const char16_t*) override { return E_NOTIMPL; }
    bool hasToken() override { return false; }
    bool needsToken() override { return false; }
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
    HRESULT copyComponentEntries(std::vector<Holder<IComponentEntry>>& out) override
    {
        out.clear();
        return S_OK;
    }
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

} // namespace vm::testing
