// What the jobs, tasks and commands reach of the application, one
// interface per concern: the queues and the log, the event broadcast, the
// settings stores, the project's state, the project's stores, the
// component list, the 3-D views and the shell. The application context
// implements every one; a job takes only those it uses, so that a caller
// (a window panel, a test) can hand it what it needs without handing it
// the whole context. With the selection provider of core,
// `AppServices` carries several at once, each with a
// reference, for a job that needs more than one or two.
//
// Threads: each operation keeps the rule of the context's own member of
// the same name (application_context.h).
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/entities/entity.h"
#include "applications/core/tasks/application_context_interface.h"

#include <cstdint>
#include <vector>

struct ICoordinateSystemTable;
struct ICoordinateSystem;

namespace vm {

class ApplicationContext;
class HelpSearchCache;
class ModelDocumentHost;
class OnlineServiceRegistry;
class OrthoDocumentHost;
class UiServices;
struct ContextRunState;
struct IAppEventListener;
struct IComponent;
struct IControlPointStore;
struct IDiskCache;
struct IGlyphSource;
struct IImageRequester;
struct ILoaderImage;
struct IMetadataCache;
struct IProgressReportCallback;
struct IPropertySet;
struct ISensorDatabase;
struct ISfmPipeline;
struct IString;
struct ITask;
struct ITaskExecutor;
struct MessageArgument;
enum class SceneSwitch : std::uint32_t;
enum class SceneDisplayValue : std::uint32_t;

// Posting to the three queues, timers, the threads, the progress sink,
// the cancel request and the log.
struct IAppQueues : IUnknown {
    static constexpr IID IID_ = makeGuid("C19924E5-4436-4A8B-A44B-C2ABA37168FC");
    virtual HRESULT postMainTask(ITask* task) = 0;
    virtual HRESULT postProcessingTask(ITask* task) = 0;
    virtual HRESULT postBackgroundTask(ITask* task) = 0;
    virtual HRESULT postTask(std::uint32_t queueType, ITask* task) = 0;
    virtual bool isProcessingQueueBusy(bool ignoreCoalescing) = 0;
    virtual HRESULT scheduleTimer(double delaySeconds, std::uint32_t queueType, ITask* task) = 0;
    virtual HRESULT scheduleMainTaskAt(std::int64_t dueSeconds, ITask* task) = 0;
    virtual HRESULT scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task) = 0;
    virtual bool isMainThread() = 0;
    virtual bool isShuttingDown() const = 0;
    virtual ITaskExecutor* processingQueue() = 0;
    virtual ITaskExecutor* backgroundQueue() = 0;
    virtual HRESULT getTaskExecutor(ITaskExecutor** out) = 0;
    virtual HRESULT getProgressSink(IProgressReportCallback** out) = 0;
    virtual bool requestProcessingCancel() = 0;
    virtual HRESULT writeLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) = 0;
    virtual HRESULT writeLogText(const char16_t* line) = 0;
};

// The event broadcast.
struct IAppEvents : IUnknown {
    static constexpr IID IID_ = makeGuid("3C55856B-345D-44AD-A785-8A7900C4C2BB");
    virtual HRESULT dispatchAppEvent(std::uint32_t code, void* data) = 0;
    virtual void broadcastAppEvent(std::uint32_t code, void* data) = 0;
    virtual HRESULT addAppEventListener(IAppEventListener* listener) = 0;
    virtual HRESULT removeAppEventListener(IAppEventListener* listener) = 0;
    // The first listener that answers `iid`, as that interface with a
    // reference; S_FALSE (null) when none does, E_POINTER for a null out.
    virtual HRESULT findAppEventListener(const IID& /*iid*/, void** out)
    {
        if (out)
            *out = nullptr;
        return out ? E_NOTIMPL : E_POINTER;
    }
};

// The settings stores and the announced changes to them.
struct ISettingsStores : IUnknown {
    static constexpr IID IID_ = makeGuid("DC0C1361-D86F-472E-8AA0-2535C3FFD654");
    // Borrowed (no reference added).
    virtual IPropertySet* userSettings() = 0;
    virtual IPropertySet* sharedSettings() = 0;
    virtual HRESULT setSettingText(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                                   const char16_t* text) = 0;
    virtual HRESULT setSettingInt(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                                  std::int32_t value) = 0;
    virtual HRESULT setSettingTypeText(IPropertySet* store, const char16_t* prefix, const char16_t* text) = 0;
    virtual HRESULT setSettingNarrowText(IPropertySet* store, const char16_t* prefix, const char* text) = 0;
    virtual HRESULT replaceUserSettings(IPropertySet* replacement) = 0;
    virtual HRESULT showRestartMessage(std::uint32_t kind) = 0;
};

// The project as a whole: its modified bit and flags, its name and path,
// new, save, the window title, the undo history, the recent files and what
// its jobs remember between runs.
struct IProjectState : IUnknown {
    static constexpr IID IID_ = makeGuid("D6A2732D-EF9D-49EB-82F5-8A643E23F32B");
    virtual bool markProjectModified(bool modified) = 0;
    virtual bool isProjectModified() = 0;
    virtual void setProjectFlags(std::uint32_t bits, std::uint32_t mask) = 0;
    virtual std::uint32_t getProjectFlags() = 0;
    virtual HRESULT getProjectName(IString** out) = 0;
    virtual HRESULT setProjectPath(const char16_t* path) = 0;
    virtual HRESULT getProjectPath(IString** out) = 0;
    virtual HRESULT refreshWindowTitle() = 0;
    virtual HRESULT postRefreshWindowTitle() = 0;
    virtual HRESULT startNewProject() = 0;
    virtual HRESULT saveProjectToPath(const char16_t* path) = 0;
    virtual HRESULT postClearUndoHistory() = 0;
    virtual HRESULT addRecentFile(const char16_t* fullPath) = 0;
    virtual ContextRunState& runState() = 0;
};

// The project's stores: the document root, the control points, the
// alignment front end with its inputs, the coordinate systems, the caches
// and the hosts of the model and ortho documents.
struct IProjectStores : IUnknown {
    static constexpr IID IID_ = makeGuid("60371365-F953-4D8D-8EA5-C5519BF7C4EC");
    virtual HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) = 0;
    virtual HRESULT setDocument(IDocumentRoot* root, IControlPointStore* controlPoints) = 0;
    virtual HRESULT recreateSfmPipeline() = 0;
    // Borrowed members (null when absent).
    virtual ISfmPipeline* sfmPipeline() = 0;
    virtual IControlPointStore* controlPointStore() = 0;
    virtual HRESULT getControlPointStore(IControlPointStore** out) = 0;
    virtual IDocumentRoot* documentRoot() = 0;
    // The project's document named `name` with a reference (E_POINTER for
    // a null out, E_FAIL when there is none).
    virtual HRESULT getProjectDocument(const char* /*name*/, IEntity** out)
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    virtual ICoordinateSystemTable* coordinateSystemTable() = 0;
    virtual ICoordinateSystem* workCoordinateSystem() = 0;
    virtual HRESULT applyWorkCoordinateSystem(const char16_t* name, const char16_t* definition) = 0;
    virtual HRESULT writeCoordinateSystemDetails(IPropertySet* store, const char16_t* prefix,
                                                 ICoordinateSystem* system) = 0;
    virtual IDiskCache* diskCache() = 0;
    virtual IMetadataCache* metadataCache() = 0;
    virtual ISensorDatabase* sensorDatabase() = 0;
    virtual ModelDocumentHost* modelDocumentHost() = 0;
    virtual OrthoDocumentHost* orthoDocumentHost() = 0;
    virtual std::uint32_t alignmentInputCount() = 0;
    virtual std::uint32_t flaggedInputCount() const = 0;
    virtual std::uint32_t alignedInputScore() const = 0;
    virtual HRESULT requestInputTile(std::uint32_t inputId) = 0;
    virtual HRESULT requestOrCreateInputTile(std::uint32_t inputId) = 0;
    // The loaded thumbnail of an input from the view image loader, with a
    // reference (`flags` are 0); a failure while it is not loaded.
    virtual HRESULT requestInputTile(std::uint32_t, std::uint32_t /*flags*/, ILoaderImage** out)
    {
        if (out)
            *out = nullptr;
        return out ? E_NOTIMPL : E_POINTER;
    }
    // Asks the view image loader for an input's thumbnail for `requester`,
    // with the input index as cookie.
    virtual HRESULT requestInputTile(std::uint32_t, IImageRequester*) { return E_NOTIMPL; }
};

// The component list beyond the current entry and the active item.
struct IComponentStore : IComponentList {
    static constexpr IID IID_ = makeGuid("A382856E-D6A6-4345-9A56-444AEDD7A397");
    virtual HRESULT getComponent(std::int32_t index, IComponentEntry** out) = 0;
    virtual HRESULT addComponent(IComponentEntry* entry, std::int32_t index) = 0;
    virtual HRESULT removeComponentAt(std::int32_t index) = 0;
    virtual HRESULT clearComponents() = 0;
    virtual std::int32_t getComponentCount() = 0;
    // Every entry in list order, each with a reference, all taken under the
    // list's lock at once, so that a worker walks a list no removal on
    // another thread can shorten; E_OUTOFMEMORY.
    virtual HRESULT copyComponentEntries(std::vector<Holder<IComponentEntry>>& out) = 0;
    // Moves on every insertion, removal and clearing of the list, so that a
    // cached answer about a component can tell a changed list from the one
    // it was computed for.
    virtual std::uint64_t componentListChangeCount() = 0;
    virtual std::int32_t indexOfComponent(IComponentEntry* entry) = 0;
    virtual std::int32_t currentComponentIndex() = 0;
    virtual HRESULT getCurrentComponentId(GUID* out) = 0;
    virtual HRESULT getCurrentComponentObject(IComponent** out) = 0;
    virtual void dropCachedComponent() = 0;
    virtual HRESULT findComponentContaining(IUnknown* object, IComponentEntry** out) = 0;
    virtual HRESULT findComponentItemById(const GUID& id, IComponentItem** out) = 0;
    virtual HRESULT findComponentAndItemById(const GUID& id, IUnknown** entryOut, IUnknown** out) = 0;
    virtual HRESULT findOrthoProjectionByName(const char16_t* name, IComponentItem** out) = 0;
    virtual HRESULT findComponentById(const GUID& id, IComponent** out) = 0;
    virtual HRESULT findComponentEntryById(const GUID& id, IComponentEntry** out) = 0;
    virtual HRESULT makeUniqueComponentName(const char16_t* name, IString** out) = 0;
};

// The 3-D views: the scene, its content of the current component, the
// editor tools, the display options, switches and values, the tool stacks, and
// the selection and highlight last reported.
struct ISceneViews : IUnknown {
    static constexpr IID IID_ = makeGuid("B852F0F7-A93E-47AE-99BD-6363708D95FA");
    virtual IRenderScene* renderScene() = 0;
    virtual HRESULT refreshComponentScene() = 0;
    virtual HRESULT refreshConstraintScene() = 0;
    virtual HRESULT refreshResidualScene() = 0;
    virtual HRESULT attachComponentWidgets() = 0;
    virtual HRESULT postSelectScene(IComponentEntry* entry) = 0;
    virtual HRESULT setEditorTool(IUnknown* tool, std::uint32_t slot) = 0;
    virtual HRESULT getEditorTool(std::uint32_t slot, IUnknown** out) = 0;
    virtual HRESULT getEditorToolObject(std::uint32_t slot, IUnknown** out) = 0;
    virtual std::int32_t getModelDisplayOption(std::uint32_t option) = 0;
    virtual void setModelDisplayOption(std::uint32_t option, std::int32_t value) = 0;
    virtual bool getSceneSwitch(SceneSwitch which) = 0;
    virtual void setSceneSwitch(SceneSwitch which, bool on) = 0;
    virtual std::uint32_t getSceneDisplayValue(SceneDisplayValue which) = 0;
    virtual void setSceneDisplayValue(SceneDisplayValue which, std::uint32_t value) = 0;
    virtual INavigationHost* navigationHost(std::uint32_t stack) = 0;
    virtual IToolHost* toolHost() = 0;
    // Borrowed; null when none was reported.
    virtual IUnknown* selectedSet() = 0;
    virtual IUnknown* highlightedSet() = 0;
    // The glyphs the scene's labels are drawn with; borrowed, null without
    // a renderer that makes them.
    virtual IGlyphSource* labelGlyphs() = 0;
};

struct ICameraSet;

// What widens a camera selection to the cameras that belong with it (the
// inspection tool's groups, say).
struct ICameraSelectionWidener : IUnknown {
    static constexpr IID IID_ = makeGuid("606F9D91-37EA-4350-AB11-F5760CA141C7");
    // The widened set with one reference; a failure when the widener has
    // nothing to widen with yet.
    virtual HRESULT widenCameraSelection(ICameraSet* selected, ICameraSet** out) = 0;
};

// The application's list of selection wideners. Each is held once, with a
// reference, until it is removed; the last added is asked first.
struct ISelectionWidening : IUnknown {
    static constexpr IID IID_ = makeGuid("C1D2A5E7-8B3F-4E69-A0D4-5F7B2C9E1A36");
    // E_INVALIDARG for null; S_FALSE when it is in the list already.
    virtual HRESULT addSelectionWidener(ICameraSelectionWidener* widener) = 0;
    // S_FALSE when it is not in the list.
    virtual HRESULT removeSelectionWidener(ICameraSelectionWidener* widener) = 0;
    // The answer of the first widener that succeeds; S_FALSE with a null
    // out when none does (or there is none).
    virtual HRESULT widenCameraSelection(ICameraSet* selected, ICameraSet** out) = 0;
};

// The application shell: the user-interface services, the notification
// centre, the progress tracker, the map providers, the help index and the
// online services.
struct IAppShell : IUnknown {
    static constexpr IID IID_ = makeGuid("AF8CCC1F-9135-4904-BE68-838F8D300C0E");
    virtual UiServices* uiServices() = 0;
    virtual INotificationCenter* notificationCenter() = 0;
    virtual IProcessingStatus* progressTracker() = 0;
    virtual IMapProviderList* mapProviders() = 0;
    virtual HelpSearchCache& helpSearchCache() = 0;
    virtual OnlineServiceRegistry& onlineServices() = 0;
};

// Several services at once, each with a reference; a member a caller does
// not hand stays null, and a job that needs it answers as it would without
// a context. Made from a context (implicitly, so that a caller holding the
// context hands it as before) or member by member.
struct AppServices {
    Holder<IAppQueues> queues;
    Holder<IAppEvents> events;
    Holder<ISettingsStores> settings;
    Holder<IProjectState> project;
    Holder<IProjectStores> stores;
    Holder<IComponentStore> components;
    Holder<ISceneViews> views;
    Holder<IAppShell> shell;
    // The selection and highlight holders.
    Holder<ISelectionProvider> selection;
    Holder<ISelectionWidening> widening;

    AppServices() = default;
    // Every service of `context`; all null for a null context.
    AppServices(ApplicationContext* context); // NOLINT(google-explicit-constructor)
    AppServices(ApplicationContext& context) : AppServices(&context) {} // NOLINT(google-explicit-constructor)
    // True when any service is present.
    explicit operator bool() const
    {
        return queues || events || settings || project || stores || components || views || shell || selection ||
               widening;
    }
};

// The sink a task reports to: the one it was handed, else the queues'
// (null when neither is there).
inline Holder<IProgressReportCallback> taskProgressSink(const AppServices& services, IProgressReportCallback* given)
{
    Holder<IProgressReportCallback> sink(given);
    if (!sink && services.queues)
        (void)services.queues->getProgressSink(sink.put());
    return sink;
}

} // namespace vm
