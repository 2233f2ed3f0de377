// ApplicationContext: the one central object of the program. It owns the
// three task queues (main, processing, background) with the two worker
// threads behind the last two, the timer queue, the settings stores, the
// event broadcast and the shared core services, and runs start-up and
// shutdown.
//
// Threads: creation, initialisation, the pump and shutdown belong to the
// user-interface thread (the one that initialises the context). Any thread
// may post tasks and schedule timers. Listener registration and broadcasts
// happen on the user-interface thread.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/scene_setup.h"
#include "applications/app/context/timer_queue.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/cache/object_cache.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/templates/message_template.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

// Application event codes sent by the context itself.
inline constexpr std::uint32_t kAppEventEditorToolChanged = 0x5010;
inline constexpr std::uint32_t kAppEventComponentAdded = 0x5013;
inline constexpr std::uint32_t kAppEventHighlightChanged = 0x5025;
inline constexpr std::uint32_t kAppEventSelectionChanged = 0x5026;
inline constexpr std::uint32_t kAppEventPumpTick = 0x5030;
inline constexpr std::uint32_t kAppEventShuttingDown = 0x5033;
inline constexpr std::uint32_t kAppEventNewProjectReady = 0x5080;
inline constexpr std::uint32_t kAppEventComponentCacheInvalid = 0x50A0;
inline constexpr std::uint32_t kAppEventPivotChanged = 0x5202;
inline constexpr std::uint32_t kAppEventUserSettingsReplaced = 0x520A;
inline constexpr std::uint32_t kAppEventSettingChanged = 0x5500;
inline constexpr std::uint32_t kAppEventDefaultValueAsked = 0x5501;
inline constexpr std::uint32_t kAppEventDocumentReplaced = 0x5502;
inline constexpr std::uint32_t kAppEventRowQuery = 0x6000;
inline constexpr std::uint32_t kAppEventHintsReset = 0x6102;
inline constexpr std::uint32_t kAppEventComponentFinished = 0x10005;

// Project flags.
inline constexpr std::uint32_t kProjectModified = 0x1;
inline constexpr std::uint32_t kProjectViewerMode = 0x4;

// The five scene switches of the 3-D views (B: control points and
// constraints of the current component, D: its camera residuals).
enum class SceneSwitch : std::uint32_t { A = 0, B, C, D, E };

// The default names of new models and ortho projections count from these;
// a new project sets both to 0.
std::atomic<std::uint32_t>& modelNameCounter();
std::atomic<std::uint32_t>& orthoProjectionNameCounter();

// Data of kAppEventSettingChanged: the store and the key that changed.
struct SettingChange {
    IPropertySet* store;
    const char16_t* key;
};

// Data of kAppEventUserSettingsReplaced.
struct SettingsReplacement {
    IPropertySet* current;
    IPropertySet* replacement;
};

// Data of kAppEventDefaultValueAsked: the value is filled and `found` set
// to 1 when the key has a default.
struct DefaultValueQuery {
    const char16_t* key;
    PropertyValue* value;
    std::uint8_t found;
};

// The log of the application shell. Until the shell's log file arrives the
// context keeps its lines in memory.
class ContextLog {
public:
    virtual ~ContextLog() = default;
    virtual HRESULT appendLine(const char16_t* line) = 0;
    // Empties the log (a new project starts a new log).
    virtual HRESULT clear() { return S_OK; }
};

class MemoryContextLog final : public ContextLog {
public:
    HRESULT appendLine(const char16_t* line) override;
    HRESULT clear() override;
    std::vector<std::u16string> lines();

private:
    std::mutex mutex_;
    std::vector<std::u16string> lines_;
};

// Subsystems that arrive later and that start-up, shutdown and the event
// handling call. Every default succeeds and changes nothing, except as noted.
class ContextServices {
public:
    virtual ~ContextServices() = default;
    // True when the user asked (SHIFT at start-up and the reset dialog) to
    // start from default settings; the stored stores are then not loaded.
    virtual bool resetRequested() { return false; }
    // Loads a stored settings store; a failure leaves the store empty.
    // Without the registry stores every load fails.
    virtual HRESULT loadUserSettings(IPropertySet** out) { return out ? (*out = nullptr, E_FAIL) : E_POINTER; }
    virtual HRESULT loadSharedSettings(IPropertySet** out) { return out ? (*out = nullptr, E_FAIL) : E_POINTER; }
    virtual HRESULT fillDefaults(IPropertySet*) { return S_OK; }
    virtual HRESULT migrateSettings(IPropertySet*) { return S_OK; }
    // Answers S_OK and fills `value` when `key` has a default, E_FAIL when
    // it has none.
    virtual HRESULT lookupDefault(IPropertySet*, const char16_t*, PropertyValue*) { return E_FAIL; }
    // Opens the disk cache at its configured location; start-up fails when
    // it cannot. The default is an in-memory cache.
    virtual HRESULT openDiskCache(IPropertySet* settings, IDiskCache** out);
    virtual HRESULT closeDiskCache(IDiskCache*, bool /*clearAfterwards*/) { return S_OK; }
    // The reaction to a changed setting, before it is broadcast.
    virtual HRESULT onSettingChanged(const SettingChange&) { return S_OK; }

    // The render mode of the 3-D scene and the command that changes it;
    // without a scene the mode is 'Vertices' and nothing switches.
    virtual std::uint32_t currentRenderMode() { return kRenderModeVertices; }
    virtual HRESULT submitRenderMode(std::uint32_t /*mode*/) { return S_OK; }
    // A notice in the notification centre.
    virtual HRESULT notifyUser(const char16_t* /*title*/, const char16_t* /*text*/) { return S_OK; }
    // The project document's preparation for a GPU-heavy run.
    virtual void processingBegins() {}
    // Whether the progress tracker still has a GPU-heavy section open.
    virtual bool gpuHeavySectionOpen() { return false; }

    // Members made at start-up by later subsystems. A stand-in succeeds and
    // leaves the member empty unless noted.
    virtual HRESULT openSensorDatabase(IUnknown** out) { return noMember(out); }
    virtual HRESULT openLocalisationCatalogue(IUnknown** out) { return noMember(out); }
    virtual HRESULT openMetadataCache(IUnknown** out) { return noMember(out); }
    virtual HRESULT createMapProviderList(std::int32_t /*selectionIndex*/, IUnknown** out) { return noMember(out); }
    virtual HRESULT createTileService(IDiskCache*, IUnknown* /*mapProviders*/, std::int32_t /*defaultQuality*/,
                                      std::int32_t /*topLevelQuality*/, IUnknown** out)
    {
        return noMember(out);
    }
    // Null means no listener.
    virtual HRESULT createProjectDocumentListener(IUnknown* /*tileService*/, IAppEventListener** out)
    {
        return out ? (*out = nullptr, S_OK) : E_POINTER;
    }
    // `receiver` (the context) hears the tracker's intermediate results
    // until detachProgressTracker, which shutdown calls before it lets the
    // tracker go.
    virtual HRESULT createProgressTracker(IAppEventListener* /*receiver*/, IUnknown** out) { return noMember(out); }
    virtual void detachProgressTracker(IUnknown* /*tracker*/) {}
    virtual HRESULT registerEntityKinds(IEntityTypeRegistry*) { return S_OK; }
    virtual HRESULT createStatusWindow(IUnknown** out) { return noMember(out); }
    // The default is a scene that records its nodes.
    virtual HRESULT createRenderScene(IRenderScene** out) { return createRecordingRenderScene(out); }
    virtual HRESULT createCoordinateSystems(IPropertySet*, IUnknown** table, IUnknown** work)
    {
        if (!table || !work)
            return E_POINTER;
        *table = nullptr;
        *work = nullptr;
        return S_OK;
    }
    virtual HRESULT createRenderer(IRenderScene*, IUnknown** out) { return noMember(out); }
    virtual HRESULT createPivot(ISelectionHolder*, IUnknown** out) { return noMember(out); }
    // The service registry with the model-upload service registered.
    virtual HRESULT createServiceRegistry(IUnknown** out) { return noMember(out); }
    virtual HRESULT createNotificationCenter(IUnknown** out) { return noMember(out); }
    // The two 3-D tool stacks in the navigation style of the per-user
    // store, and the 3-D tool host over the selection holder, handed to
    // both and carrying the two standard widgets of the 3-D views; the
    // stand-in makes none of them.
    virtual HRESULT createToolStacks(IPropertySet* /*userSettings*/, ISelectionHolder* /*selection*/,
                                     IUnknown** sceneHost, IUnknown** viewHost, IUnknown** toolHost)
    {
        if (!sceneHost || !viewHost || !toolHost)
            return E_POINTER;
        *sceneHost = *viewHost = *toolHost = nullptr;
        return S_OK;
    }
    // Tells a tool stack's navigation host to let go of its handlers.
    virtual void releaseToolStackContents(IUnknown* /*navigationHost*/) {}
    // The periodic tick of a navigation host at each pump: a button press
    // held longer than a click turns into the click it was.
    virtual void tickNavigationHost(IUnknown* /*navigationHost*/) {}

    // The project's document root with its control-point store; the
    // default is a pair of placeholders.
    virtual HRESULT createDocumentRoot(IUnknown** root, IUnknown** controlPoints);
    // The alignment front end over the stores and caches; the default is a
    // front end that does nothing.
    virtual HRESULT createSfmPipeline(IPropertySet* settings, IUnknown* controlPoints, IDiskCache* diskCache,
                                      IUnknown* sensorDatabase, IUnknown* metadataCache, IUnknown** out);
    // The finished component `index` of the alignment run, as a list entry.
    // Without the alignment engine there are no results (E_FAIL).
    virtual HRESULT createFinishedComponent(IUnknown* /*frontEnd*/, std::uint32_t /*index*/, IComponentEntry** out)
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    virtual HRESULT clearMetadataCache(IUnknown* /*cache*/) { return S_OK; }
    virtual void releaseProjectWriterState() {}
    // Writes the project under `basePath` (no extension); `targetIsNew`
    // when it is not the current project's path.
    virtual HRESULT saveProject(const char16_t* /*basePath*/, bool /*targetIsNew*/) { return S_OK; }
    // Adds an existing project file to the recent-file list (main thread).
    virtual HRESULT addRecentFile(const char16_t* /*fullPath*/) { return S_OK; }
    // Makes the entry current in every view.
    virtual HRESULT postSelectScene(IComponentEntry*) { return S_OK; }
    // The object a selection stands for; the default is the set itself.
    virtual HRESULT selectionObject(ISelectionSet* set, IUnknown** out);
    // A settings panel's request for dynamic rows.
    virtual HRESULT answerRowQuery(void* /*query*/) { return S_OK; }
    // Loads (or, with `createWhenMissing`, creates) the tile pyramid of an
    // input of the alignment front end.
    virtual HRESULT requestTile(IUnknown* /*tileService*/, IUnknown* /*frontEnd*/, std::uint32_t /*inputId*/,
                                bool /*createWhenMissing*/)
    {
        return S_OK;
    }
    // The 3-D tool host's tool command.
    virtual void runToolHostCommand(std::int32_t /*value*/) {}

    static constexpr std::uint32_t kRenderModeVertices = 1;

protected:
    static HRESULT noMember(IUnknown** out) { return out ? (*out = nullptr, S_OK) : E_POINTER; }
};

// The context's two sink identities: one operation under two interfaces,
// routed to two handlers.
struct ContextSelectionSink : ISelectionChangeSink {
    HRESULT OnChanged(IUnknown* set) final { return onSelectionChanged(set); }
    virtual HRESULT onSelectionChanged(IUnknown* set) = 0;
};
struct ContextHighlightSink : IHighlightChangeSink {
    HRESULT OnChanged(IUnknown* set) final { return onHighlightChanged(set); }
    virtual HRESULT onHighlightChanged(IUnknown* set) = 0;
};

// Process kinds that need the graphics card; while one runs the 3-D views
// fall back to drawing vertices.
bool isGpuHeavyProcess(std::uint32_t kind);

class ApplicationContext;
// The ten interfaces in the order the object lays them out.
using ApplicationContextBase =
    ComObject<ApplicationContext, IApplicationContext, IRendererProvider, ISceneProvider, ISelectionProvider,
              ContextHighlightSink, IPivotProvider, ContextSelectionSink, IComponentList, IChangeListener,
              IAppEventListener>;

class ApplicationContext final : public ApplicationContextBase {
public:
    // What the context is made with; every pointer may be null for the
    // default (headless interface, in-memory log, system clocks, stand-in
    // services). The objects must outlive the context.
    struct Options {
        UiServices* ui = nullptr;
        ContextLog* log = nullptr;
        TimerClock* clock = nullptr;
        ContextServices* services = nullptr;
    };

    explicit ApplicationContext(const Options& options);

    HRESULT QueryInterface(const IID& iid, void** out) override;

    // Start-up on the calling (user-interface) thread. Once only: the
    // second call fails with E_UNEXPECTED and leaves the first intact.
    HRESULT initApplicationContext();

    // IApplicationContext
    HRESULT pumpApplication() override;
    HRESULT shutdownApplicationContext() override;
    HRESULT getTaskExecutor(ITaskExecutor** out) override;
    HRESULT getObjectCache(IObjectCache** out) override;
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry** out) override;
    std::uint32_t getMainThreadId() override;
    HRESULT getApplicationSettings(IPropertySet** out) override;

    // Providers
    HRESULT getRenderer(IUnknown** out) override;
    HRESULT getScene(IRenderScene** out) override;
    HRESULT GetSelectionHolder(ISelectionHolder** out) override;
    HRESULT GetHighlightHolder(IHighlightHolder** out) override;
    HRESULT getPivot(IUnknown** out) override;

    // Sinks: broadcast the change, then keep the set. E_FAIL without a
    // main window (the set is kept all the same).
    HRESULT onSelectionChanged(IUnknown* set) override;
    HRESULT onHighlightChanged(IUnknown* set) override;
    // Borrowed; null when none was reported.
    IUnknown* selectedSet() { return selectedSet_.get(); }
    IUnknown* highlightedSet() { return highlightedSet_.get(); }

    // IChangeListener: a change of the pivot node is announced.
    HRESULT onChanged(IUnknown* source) override;

    // IComponentList
    HRESULT setCurrentComponent(IComponentEntry* entry) override;
    HRESULT getCurrentComponent(IComponentEntry** out) override;
    HRESULT getLargestComponent(IComponentEntry** out) override;
    HRESULT setActiveItem(IComponentItem* item) override;
    HRESULT getActiveItem(IComponentItem** out) override;
    HRESULT findModelByName(const char16_t* name, IComponentItem** out) override;
    HRESULT getActiveItemId(GUID* out) override;
    HRESULT getSelectionHolder(ISelectionHolder** out) override { return GetSelectionHolder(out); }

    // The component list. Every operation takes the component lock, which
    // is re-entrant, so event listeners may call back; a listener must not
    // wait for another thread that takes the lock.
    // Index -1 is the current index.
    HRESULT getComponent(std::int32_t index, IComponentEntry** out);
    // Inserts at `index` (-1 or below, or past the end: appended). The
    // current index follows the component it named: an entry inserted
    // before it moves it up by one. Announces the addition with the lock
    // held.
    HRESULT addComponent(IComponentEntry* entry, std::int32_t index);
    HRESULT clearComponents();
    std::int32_t getComponentCount();
    std::int32_t indexOfComponent(IComponentEntry* entry);
    std::int32_t currentComponentIndex();
    // Zero when there is no current component.
    HRESULT getCurrentComponentId(GUID* out);
    // The current entry's component, kept until the next new project or a
    // component-cache-invalid event.
    HRESULT getCurrentComponentObject(IComponent** out);
    HRESULT findComponentContaining(IUnknown* object, IComponentEntry** out);
    HRESULT findComponentItemById(const GUID& id, IComponentItem** out);
    HRESULT findComponentAndItemById(const GUID& id, IUnknown** entryOut, IUnknown** out) override;
    HRESULT findOrthoProjectionByName(const char16_t* name, IComponentItem** out);
    HRESULT findComponentById(const GUID& id, IComponent** out);
    // `name`, or `name (N)` with the first free N from 1 to 9998.
    HRESULT makeUniqueComponentName(const char16_t* name, IString** out);
    HRESULT refreshComponentScene();
    HRESULT refreshComponentSceneB();
    HRESULT refreshResidualScene();
    HRESULT attachComponentWidgets();

    // Editor tools, slots 0 to 3. Changing a slot announces it.
    HRESULT setEditorTool(IUnknown* tool, std::uint32_t slot);
    HRESULT getEditorTool(std::uint32_t slot, IUnknown** out);
    HRESULT getEditorToolObject(std::uint32_t slot, IUnknown** out);

    bool getSceneSwitch(SceneSwitch which);
    void setSceneSwitch(SceneSwitch which, bool on);

    // Project state. Returns the previous bit; a change posts a title
    // refresh to the main queue.
    bool markProjectModified(bool modified);
    bool isProjectModified() { return (projectFlags_.load() & kProjectModified) != 0; }
    void setProjectFlags(std::uint32_t bits, std::uint32_t mask);
    std::uint32_t getProjectFlags() { return projectFlags_.load(); }
    // The file name of the project path, or "New project".
    HRESULT getProjectName(IString** out);
    // Null or empty clears the path. Refreshes the title.
    HRESULT setProjectPath(const char16_t* path);
    // The project path without extension, or null.
    HRESULT getProjectPath(IString** out);
    // Main thread: the title from the project name and flags (called on
    // another thread, it posts itself there). E_FAIL without a main window.
    HRESULT refreshWindowTitle();
    HRESULT postRefreshWindowTitle();
    // Main thread. Resets every piece of project state.
    HRESULT startNewProject();
    // Processing thread: writes the project through the project writer.
    HRESULT saveProjectToPath(const char16_t* path);
    HRESULT recreateSfmPipeline();
    HRESULT createDocumentRoot(IUnknown** root, IUnknown** controlPoints);
    HRESULT setDocument(IUnknown* root, IUnknown* controlPoints);
    // Borrowed members (null when absent).
    IUnknown* sfmPipeline() { return sfmPipeline_.get(); }
    IUnknown* controlPointStore() { return controlPointStore_.get(); }
    // With a reference; E_POINTER, E_FAIL when there is none.
    HRESULT getControlPointStore(IUnknown** out);
    IUnknown* documentRoot() { return documentRoot_.get(); }
    IRenderScene* renderScene() { return renderScene_.get(); }
    IUnknown* progressTracker() { return progressTracker_.get(); }
    IUnknown* notificationCenter() { return notificationCenter_.get(); }
    IUnknown* mapProviders() { return mapProviders_.get(); }
    IUnknown* sensorDatabase() { return sensorDatabase_.get(); }
    IUnknown* metadataCache() { return metadataCache_.get(); }
    IDiskCache* diskCache() { return diskCache_.get(); }
    // 0 the scene's, 1 the view's navigation host.
    IUnknown* navigationHost(std::uint32_t stack) { return stack < 2 ? toolStackHosts_[stack].get() : nullptr; }
    IUnknown* toolHost() { return toolHost_.get(); }

    // Asks the tile service for an input's tile pyramid; the second form
    // creates it when the service holds none.
    HRESULT requestInputTile(std::uint32_t inputId);
    HRESULT requestOrCreateInputTile(std::uint32_t inputId);

    // IAppEventListener: the context's own handling, then the broadcast.
    // E_FAIL when there is no main window, else S_OK.
    HRESULT onAppEvent(std::uint32_t code, void* data) override { return dispatchAppEvent(code, data); }
    HRESULT dispatchAppEvent(std::uint32_t code, void* data);

    // Every listener newest first, then the notification centre, then the
    // main window when there is one.
    void broadcastAppEvent(std::uint32_t code, void* data);
    // One reference each; no duplicate check.
    HRESULT addAppEventListener(IAppEventListener* listener);
    // The first occurrence; E_FAIL when it is not registered.
    HRESULT removeAppEventListener(IAppEventListener* listener);

    // Posting. Each returns the queue's result; the worker's wake event is
    // signalled only after a successful submission. E_UNEXPECTED before
    // start-up or after shutdown (the work would never run).
    HRESULT postMainTask(ITask* task);
    HRESULT postProcessingTask(ITask* task);
    HRESULT postBackgroundTask(ITask* task);
    HRESULT postTask(std::uint32_t queueType, ITask* task);
    // False before start-up and after shutdown.
    bool isProcessingQueueBusy(bool ignoreCoalescing);

    // Timers: the delay in seconds is cut to whole seconds toward zero (a
    // negative one counts as 0). 1 when queued.
    HRESULT scheduleTimer(double delaySeconds, std::uint32_t queueType, ITask* task);
    HRESULT scheduleMainTaskAt(std::int64_t dueSeconds, ITask* task);
    HRESULT scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task);
    HRESULT fireDueTimers();
    ITimerQueue* timerQueue() { return &timers_; }

    bool isMainThread();
    // While above 0 the pump leaves the main queue alone.
    void suspendMainQueue() { suspendCount_.fetch_add(1); }
    void resumeMainQueue() { suspendCount_.fetch_sub(1); }
    std::int32_t suspendCount() const { return suspendCount_.load(); }

    // Settings stores (no reference added).
    // Any thread. A store replaced by an import stays alive until the
    // context goes, so a worker still reading the old one is safe.
    IPropertySet* userSettings()
    {
        std::lock_guard<std::mutex> lock(userSettingsLock_);
        return userSettings_.get();
    }
    IPropertySet* sharedSettings() { return sharedSettings_.get(); }

    // Store a setting and announce it (kAppEventSettingChanged). A failing
    // store operation is returned and nothing is announced.
    HRESULT setSettingText(IPropertySet* store, const char16_t* prefix, const char16_t* name, const char16_t* text);
    HRESULT setSettingInt(IPropertySet* store, const char16_t* prefix, const char16_t* name, std::int32_t value);
    HRESULT setSettingTypeText(IPropertySet* store, const char16_t* prefix, const char16_t* text);
    HRESULT setSettingNarrowText(IPropertySet* store, const char16_t* prefix, const char* text);

    // Makes `replacement` the per-user store (after filling its defaults
    // and migrating it), announces the replacement and posts one
    // settings-changed task per key whose value differs between the two.
    HRESULT replaceUserSettings(IPropertySet* replacement);

    // The application's notices about settings that take effect later
    // (kinds 0 to 2), nothing (3), and the two critical alignment errors
    // (4, 5). E_INVALIDARG for another kind.
    HRESULT showRestartMessage(std::uint32_t kind);

    // Appends the message `id` expanded with its named arguments to the
    // log. E_UNEXPECTED without a log, E_FAIL when the text cannot be
    // formed, else the log's result.
    HRESULT writeLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments);

    // Appends a formatted line (at most 1024 characters) to the log.
    // E_UNEXPECTED without a log.
    HRESULT writeLogLine(const char16_t* format, ...);

    // Test and tool access to the worker queues (borrowed; null outside
    // the threads' lifetime).
    ITaskExecutor* processingQueue() { return workers_[0].queue.load(); }
    ITaskExecutor* backgroundQueue() { return workers_[1].queue.load(); }
    bool isShutDown() const { return shutDown_.load(); }

protected:
    friend ApplicationContextBase;
    ~ApplicationContext() override;

private:
    struct Worker {
        const char16_t* name = u"";
        Thread thread;
        Event* wake = nullptr;
        // 1 before the thread starts and to ask it to stop; the thread
        // clears it once its queue exists.
        std::atomic<std::uint8_t> startStop{0};
        // Kept apart from the start byte so a stop asked for while the
        // thread is still starting is not lost.
        std::atomic<bool> stopRequested{false};
        // Cleared by a thread that could not start.
        std::atomic<bool> alive{false};
        std::atomic<ITaskExecutor*> queue{nullptr};
        ApplicationContext* owner = nullptr;
        Worker* other = nullptr;
    };

    class QueueTarget final : public TimerTarget {
    public:
        explicit QueueTarget(ApplicationContext& owner) : owner_(owner) {}
        HRESULT submitToQueue(std::uint32_t queueType, ITask* task) override
        {
            return owner_.postTask(queueType, task);
        }

    private:
        ApplicationContext& owner_;
    };

    static std::uint32_t workerMain(void* argument);
    HRESULT startWorkerThreads();
    HRESULT stopWorkerThreads();
    HRESULT postToWorker(Worker& worker, ITask* task);
    HRESULT initSteps();
    HRESULT setupScene();
    void releaseMembers();
    HRESULT addFinishedComponent(std::uint32_t runIndex);
    void beginGpuHeavyProcess(std::uint32_t kind);
    void endGpuHeavyProcess();
    // Runs the setting's reaction, then broadcasts the change.
    HRESULT announceSetting(IPropertySet* store, const char16_t* key);
    void releaseWorkerQueues();

    UiServices* ui_;
    ContextLog* log_;
    TimerClock* clock_;
    ContextServices* services_;
    HeadlessUiServices defaultUi_;
    MemoryContextLog defaultLog_;
    ContextServices defaultServices_;

    // Component list state, under the component lock.
    CriticalSection componentLock_{4000};
    std::vector<Holder<IComponentEntry>> components_;
    std::int32_t currentIndex_ = 0;
    GUID activeItemId_{};
    Holder<IComponentItem> cachedActiveItem_;
    Holder<IComponent> cachedComponent_;
    bool cachedComponentInputsLooked_ = false;

    std::atomic<std::int32_t> suspendCount_{0};
    Holder<IUnknown> editorTools_[4];
    Holder<IUnknown> selectedSet_;
    Holder<IUnknown> highlightedSet_;
    std::atomic<std::uint8_t> sceneSwitches_[5] = {1, 0, 0, 1, 1};
    std::atomic<std::uint32_t> projectFlags_{0};
    // The path is written by a save on the processing thread and read for
    // the title on the main thread.
    std::mutex projectLock_;
    StringHolder projectPath_;

    Holder<IUnknown> sensorDatabase_;
    Holder<IUnknown> localisationCatalogue_;
    Holder<IUnknown> metadataCache_;
    Holder<IUnknown> mapProviders_;
    Holder<IUnknown> tileService_;
    Holder<IAppEventListener> documentListener_;
    Holder<IUnknown> documentRoot_;
    Holder<IUnknown> controlPointStore_;
    Holder<IUnknown> sfmPipeline_;
    Holder<IUnknown> progressTracker_;
    Holder<IUnknown> statusWindow_;
    Holder<IRenderScene> renderScene_;
    Holder<IUnknown> coordinateSystems_;
    Holder<IUnknown> workCoordinateSystem_;
    Holder<IUnknown> renderer_;
    Holder<IUnknown> pivot_;
    Holder<IUnknown> serviceRegistry_;
    Holder<IUnknown> notificationCenter_;
    // The scene's and the view's navigation hosts, and the 3-D tool host.
    Holder<IUnknown> toolStackHosts_[2];
    Holder<IUnknown> toolHost_;
    // Written on the main thread only (start-up and imports); read
    // elsewhere under the lock.
    std::mutex userSettingsLock_;
    Holder<IPropertySet> userSettings_;
    std::vector<Holder<IPropertySet>> retiredUserSettings_;
    Holder<IPropertySet> sharedSettings_;
    bool userSettingsLoaded_ = false;
    bool logCreated_ = false;
    Holder<IDiskCache> diskCache_;
    Holder<ITaskExecutor> mainQueue_;
    Holder<IObjectCache> objectCache_;
    Holder<ISelectionHolder> selectionHolder_;
    Holder<IHighlightHolder> highlightHolder_;
    Holder<IEntityTypeRegistry> entityTypes_;
    // Broadcasts also come from the worker threads (the start and end of
    // processing tasks, finished alignment components) while the main
    // thread registers listeners: the array is copied under its lock and
    // called outside it.
    std::mutex listenersLock_;
    std::vector<Holder<IAppEventListener>> listeners_;
    // Open GPU-heavy processes, the render mode found when the first began
    // and the mode to go back to when the last ends. Processing tasks on
    // either worker thread begin and end them.
    std::recursive_mutex renderModeLock_;
    std::uint32_t gpuProcesses_ = 0;
    std::uint32_t savedRenderMode_ = 0;
    std::uint32_t restoreRenderMode_ = 0;
    QueueTarget timerTarget_{*this};
    TimerQueue timers_;
    Worker workers_[2];
    std::atomic<bool> initStarted_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> shutDown_{false};
    std::atomic<std::uint64_t> mainThread_{0};
    // Posters hold it shared while they use a worker queue; the queues are
    // released under it exclusively, after both threads are joined.
    SlimReaderWriterLock workerQueuesLock_;
};

// Allocates and initialises a context and hands it out with one reference.
// E_OUTOFMEMORY when allocation fails; the initialisation's failure (the
// half-built object is released); E_POINTER for a null out pointer.
HRESULT createApplicationContext(IApplicationContext** out, const ApplicationContext::Options& options = {});

} // namespace vm
