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

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_properties.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/context_ortho_layers.h"
#include "applications/app/context/context_run_state.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/help_search_cache.h"
#include "applications/app/context/image_view_registry.h"
#include "applications/app/context/language_in_use.h"
#include "applications/app/context/main_window_queries.h"
#include "applications/app/context/map_tile_provider.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/model_document_host.h"
#include "applications/app/context/online_service_registry.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_setup.h"
#include "applications/app/context/timer_queue.h"
#include "applications/app/context/ui_services.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/cache/object_cache.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/localisation/language_list.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/task_queues.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/input/metadata_cache.h"
#include "applications/imaging/sensors/sensor_database.h"
#include "platform/threading.h"
#include "platform/ui/sound_player.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
inline constexpr std::uint32_t kAppEventProjectOpened = 0x5081;
inline constexpr std::uint32_t kAppEventComponentCacheInvalid = 0x50A0;
inline constexpr std::uint32_t kAppEventPivotChanged = 0x5202;
// The active item changed; data {component entry, item}.
inline constexpr std::uint32_t kAppEventActiveItemChanged = 0x5093;
inline constexpr std::uint32_t kAppEventUserSettingsReplaced = 0x520A;
inline constexpr std::uint32_t kAppEventSettingChanged = 0x5500;
inline constexpr std::uint32_t kAppEventDefaultValueAsked = 0x5501;
inline constexpr std::uint32_t kAppEventDocumentReplaced = 0x5502;
inline constexpr std::uint32_t kAppEventRowQuery = 0x6000;
inline constexpr std::uint32_t kAppEventHintsReset = 0x6102;
inline constexpr std::uint32_t kAppEventComponentFinished = 0x10005;

// The kind of the hint boxes a new project removes (kAppEventHintsReset).
inline constexpr std::uint32_t kNewProjectHintKind = 1;
// The 3-D tool host's command that a new project runs.
inline constexpr std::int32_t kToolHostNewProjectCommand = 1;

// The kinds of ApplicationContext::showRestartMessage.
inline constexpr std::uint32_t kNoticeRestartForSettings = 0;
inline constexpr std::uint32_t kNoticeNewSceneForSettings = 1;
inline constexpr std::uint32_t kNoticeRestartOrNewSceneForSettings = 2;
inline constexpr std::uint32_t kNoticeNone = 3;
inline constexpr std::uint32_t kNoticeInvalidAlignmentAlgorithm = 4;
inline constexpr std::uint32_t kNoticeAlignmentInitFailed = 5;

// Project flags. Bit 1 is not read here; a save clears it with viewer mode.
inline constexpr std::uint32_t kProjectModified = 0x1;
inline constexpr std::uint32_t kProjectClearedOnSave = 0x2;
inline constexpr std::uint32_t kProjectViewerMode = 0x4;

// The five display switches of the 3-D views: what of the current
// component the scene shows. A new context shows tie points, camera
// residuals and cameras; a new project turns the first four on.
enum class SceneSwitch : std::uint32_t { TiePoints = 0, ControlPoints, ControlPointNames, CameraResiduals, Cameras };

// The two display values the scene content of the current component is
// built with: the opacity of the camera relation lines (0 to 100, 50 at
// start) and the fewest observations a tie point needs to be drawn (1 at
// start; the ribbon's slider offers 1 to 15).
enum class SceneDisplayValue : std::uint32_t { RelationLineOpacity = 0, MinimumTrackLength };
inline constexpr std::uint32_t kInitialRelationLineOpacity = 50;
inline constexpr std::uint32_t kMaxRelationLineOpacity = 100;
inline constexpr std::uint32_t kInitialMinimumTrackLength = 1;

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
// The interfaces in the order the object lays them out. IComponentList
// is answered through IComponentStore, which extends it.
using ApplicationContextBase = ComObject<
    ApplicationContext, IApplicationContext, IRendererProvider, ISceneProvider, ISelectionProvider,
    ContextHighlightSink, IPivotProvider, ContextSelectionSink, IComponentStore, IChangeListener, IAppEventListener,
    IAppQueues, IAppEvents, ISettingsStores, IProjectState, IProjectStores, ISceneViews, IAppShell, ISelectionWidening>;

// The coordinate-system table and the work system of the settings' pair
// ("CoordinateSystemWorkType", "CoordinateSystemWork"); without that pair
// there is no work system yet. For DataStoreService::createCoordinateSystems.
HRESULT initWorkCoordinateSystem(IPropertySet* settings, ICoordinateSystemTable** table, ICoordinateSystem** work);

class ApplicationContext final : public ApplicationContextBase, private ProgressHost, private ContextLogOwner {
public:
    // What the context is made with; every pointer may be null for the
    // default (headless interface, in-memory log, system clocks, stand-in
    // services). The objects must outlive the context.
    struct Options {
        UiServices* ui = nullptr;
        ContextLog* log = nullptr;
        TimerClock* clock = nullptr;
        ContextServices services;
        // Plays the program's sounds; null: a silent player.
        ISoundPlayer* sound = nullptr;
        // A run without a window: a failed job quits as if "appQuitOnError"
        // were on (the setting itself is not changed).
        bool quitOnError = false;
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
    // The interface language's translation table (any thread); E_FAIL
    // while the built-in texts are shown.
    HRESULT getTranslationTable(IStringTable** out) override;

    // Providers
    HRESULT getRenderer(IUnknown** out) override;
    HRESULT getScene(IRenderScene** out) override;
    HRESULT GetSelectionHolder(ISelectionHolder** out) override;
    HRESULT GetHighlightHolder(IHighlightHolder** out) override;
    HRESULT getPivot(IUnknown** out) override;

    // Sinks: broadcast the change, then keep the set. S_FALSE without a
    // main window: the listeners and the centre heard it, no window did.
    HRESULT onSelectionChanged(IUnknown* set) override;
    HRESULT onHighlightChanged(IUnknown* set) override;
    // Borrowed; null when none was reported.
    IUnknown* selectedSet() override { return selectedSet_.get(); }
    IUnknown* highlightedSet() override { return highlightedSet_.get(); }
    IGlyphSource* labelGlyphs() override { return labelGlyphs_.get(); }

    // IChangeListener: the render scene's delivery; a change of the pivot
    // node is announced.
    HRESULT onChange(ISceneNode* source, std::uint32_t flags) override;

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
    // is re-entrant, so event listeners may call back. Announcements are
    // made with the lock released, so a listener may also wait for another
    // thread that takes it.
    // Index -1 is the current index.
    HRESULT getComponent(std::int32_t index, IComponentEntry** out) override;
    // Inserts at `index` (-1 or below, or past the end: appended). The
    // current index follows the component it named: an entry inserted
    // before it moves it up by one. Then, outside the lock, an entry that
    // became current is made current in the views and the addition is
    // announced with the index it was inserted at. E_OUTOFMEMORY leaves the
    // list as it was.
    HRESULT addComponent(IComponentEntry* entry, std::int32_t index) override;
    // Takes the entry at `index` out of the list. The current index follows
    // the component it named: one lower for an entry removed before it, -1
    // (none) when the current entry itself goes. Nothing is announced.
    // E_INVALIDARG for an index out of range.
    HRESULT removeComponentAt(std::int32_t index) override;
    HRESULT clearComponents() override;
    std::int32_t getComponentCount() override;
    HRESULT copyComponentEntries(std::vector<Holder<IComponentEntry>>& out) override;
    std::uint64_t componentListChangeCount() override;
    std::int32_t indexOfComponent(IComponentEntry* entry) override;
    std::int32_t currentComponentIndex() override;
    // Zero when there is no current component.
    HRESULT getCurrentComponentId(GUID* out) override;
    // The current entry's component, kept until the next new project or a
    // component-cache-invalid event.
    HRESULT getCurrentComponentObject(IComponent** out) override;
    // Forgets that component: the next getCurrentComponentObject asks the
    // current entry again.
    void dropCachedComponent() override;
    HRESULT findComponentContaining(IUnknown* object, IComponentEntry** out) override;
    HRESULT findComponentItemById(const GUID& id, IComponentItem** out) override;
    HRESULT findComponentAndItemById(const GUID& id, IUnknown** entryOut, IUnknown** out) override;
    HRESULT findOrthoProjectionByName(const char16_t* name, IComponentItem** out) override;
    HRESULT findComponentById(const GUID& id, IComponent** out) override;
    // The first entry whose component carries the id; E_FAIL when none.
    HRESULT findComponentEntryById(const GUID& id, IComponentEntry** out) override;
    // `name`, or `name (N)` with the first free N from 1 to 9998.
    HRESULT makeUniqueComponentName(const char16_t* name, IString** out) override;
    // Each rebuilds part of the current component's scene content while
    // its display switch is on: the control points and the constraints,
    // the constraints alone, the camera residuals.
    HRESULT refreshComponentScene() override;
    HRESULT refreshConstraintScene() override;
    HRESULT refreshResidualScene() override;
    HRESULT attachComponentWidgets() override;

    // Editor tools, slots 0 to 3. Changing a slot announces it.
    HRESULT setEditorTool(IUnknown* tool, std::uint32_t slot) override;
    HRESULT getEditorTool(std::uint32_t slot, IUnknown** out) override;
    HRESULT getEditorToolObject(std::uint32_t slot, IUnknown** out) override;

    // The four display options of the model view (0 until set); an
    // option past 3 reads 0 and is not stored.
    std::int32_t getModelDisplayOption(std::uint32_t option) override;
    void setModelDisplayOption(std::uint32_t option, std::int32_t value) override;

    bool getSceneSwitch(SceneSwitch which) override;
    void setSceneSwitch(SceneSwitch which, bool on) override;
    // Stored as given (the display tasks check their ranges); an unknown
    // value reads 0 and is not stored. Kept across new projects.
    std::uint32_t getSceneDisplayValue(SceneDisplayValue which) override;
    void setSceneDisplayValue(SceneDisplayValue which, std::uint32_t value) override;

    // Project state. Returns the previous bit; a change posts a title
    // refresh to the main queue.
    bool markProjectModified(bool modified) override;
    bool isProjectModified() override { return (projectFlags_.load() & kProjectModified) != 0; }
    void setProjectFlags(std::uint32_t bits, std::uint32_t mask) override;
    std::uint32_t getProjectFlags() override { return projectFlags_.load(); }
    // The file name of the project path, or "New project".
    HRESULT getProjectName(IString** out) override;
    // Null or empty clears the path. Refreshes the title.
    HRESULT setProjectPath(const char16_t* path) override;
    // The project path without extension, or null.
    HRESULT getProjectPath(IString** out) override;
    // Main thread: the title from the project name and flags (called on
    // another thread, it posts itself there). E_FAIL without a main window.
    HRESULT refreshWindowTitle() override;
    HRESULT postRefreshWindowTitle() override;
    // Main thread. Resets every piece of project state.
    HRESULT startNewProject() override;
    // Processing thread: writes the project through the project writer.
    HRESULT saveProjectToPath(const char16_t* path) override;
    // Queues the clearing of the main queue's undo history (after the
    // command that runs now).
    HRESULT postClearUndoHistory() override;
    HRESULT recreateSfmPipeline() override;
    // Makes the entry current in every view (a command on the main queue).
    HRESULT postSelectScene(IComponentEntry* entry) override { return services_.scene->postSelectScene(entry); }
    std::uint32_t alignmentInputCount() override { return services_.alignment->inputCount(sfmPipeline_.get()); }
    // What the jobs remember between runs of this context.
    ContextRunState& runState() override { return runState_; }
    // Adds an existing project file to the recent-file list (main thread).
    HRESULT addRecentFile(const char16_t* fullPath) override { return services_.project->addRecentFile(fullPath); }
    HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) override;
    HRESULT setDocument(IDocumentRoot* root, IControlPointStore* controlPoints) override;
    // Borrowed members (null when absent).
    ISfmPipeline* sfmPipeline() override { return sfmPipeline_.get(); }
    IControlPointStore* controlPointStore() override { return controlPointStore_.get(); }
    // With a reference; E_POINTER, E_FAIL when there is none.
    HRESULT getControlPointStore(IControlPointStore** out) override;
    IDocumentRoot* documentRoot() override { return documentRoot_.get(); }
    HRESULT getProjectDocument(const char* name, IEntity** out) override
    {
        return services_.project->projectDocument(name, out);
    }
    ICoordinateSystemTable* coordinateSystemTable() override { return coordinateSystems_.get(); }
    // The work coordinate system (no reference added; null while none).
    ICoordinateSystem* workCoordinateSystem() override { return workCoordinateSystem_.get(); }
    // Makes the table's system of (name, definition) the work system when
    // it is not already, recording the pair and the system's details in
    // the per-user store ("CoordinateSystemWorkType", "CoordinateSystemWork"
    // and the details keys). Returns the table's result; E_FAIL without a
    // table.
    HRESULT applyWorkCoordinateSystem(const char16_t* name, const char16_t* definition) override;
    // Sets prefix + "Projection", "PrimeMeridian", "Units" and "Input", in
    // this order, each announced; stops at the first failure.
    HRESULT writeCoordinateSystemDetails(IPropertySet* store, const char16_t* prefix,
                                         ICoordinateSystem* system) override;
    IRenderScene* renderScene() override { return renderScene_.get(); }
    // The window's renderer of that scene; null in the batch and without a
    // GL device.
    IRenderer* renderer() const { return renderer_.get(); }
    // The scene's render mode, the switch to another (through the scene
    // service's task) and whether GPU-heavy processing holds it at
    // 'Vertices'.
    std::uint32_t currentRenderMode() { return services_.scene->currentRenderMode(); }
    HRESULT submitRenderMode(std::uint32_t mode) { return services_.scene->submitRenderMode(mode); }
    HRESULT postModelHighlights() { return services_.scene->postModelHighlights(); }
    HRESULT postPartHighlight(bool shown, const GUID& modelId, std::uint32_t part)
    {
        return services_.scene->postPartHighlight(shown, modelId, part);
    }
    HRESULT startTextureAtlas(IUnknown* container, IUnknown* node, ITexturePageTable* pages)
    {
        return services_.scene->startTextureAtlas(container, node, pages);
    }
    bool gpuHeavyProcessing()
    {
        std::lock_guard<std::recursive_mutex> lock(renderModeLock_);
        return gpuProcesses_ != 0;
    }
    IProcessingStatus* progressTracker() override { return progressTracker_.get(); }
    // The user-interface services (questions, Open dialogs, messages) the
    // context was made with, or its headless stand-in; any thread.
    UiServices* uiServices() override { return ui_; }
    // What model documents made for this context's components ask of it.
    ModelDocumentHost* modelDocumentHost() override { return &modelHost_; }
    ApplicationModelHost& applicationModelHost() { return modelHost_; }
    OrthoDocumentHost* orthoDocumentHost() override { return &orthoHost_; }
    // The tracker's report interface, with a reference; E_FAIL without one.
    HRESULT getProgressSink(IProgressReportCallback** out) override;
    // Inputs the alignment finished with bit value 2 of their flags, and
    // the aligned-input score (1 per aligned input, 3 per aligned laser
    // scan); a new project resets both.
    std::uint32_t flaggedInputCount() const override { return flaggedInputs_.load(); }
    std::uint32_t alignedInputScore() const override { return alignedInputScore_.load(); }
    // True from the moment shutdown begins: waits on the queues end.
    bool isShuttingDown() const override { return shuttingDown_.load(); }
    INotificationCenter* notificationCenter() override { return notificationCenter_.get(); }
    // The open 2-D views, from start-up to shutdown (null outside).
    IImageViewRegistry* imageViewRegistry() const { return imageViewRegistry_.get(); }
    // The services the views look up by id (addService/findService).
    IServiceRegistry* serviceRegistry() const { return serviceRegistry_.get(); }
    IMapProviderList* mapProviders() override { return mapProviders_.get(); }
    ISensorDatabase* sensorDatabase() override { return sensorDatabase_.get(); }
    IMetadataCache* metadataCache() override { return metadataCache_.get(); }
    IDiskCache* diskCache() override { return diskCache_.get(); }
    // The 2-D views' image loader; null before start-up and after shutdown.
    IViewImageLoader* tileService() const { return tileService_.get(); }
    // 0 the scene's, 1 the view's navigation host.
    INavigationHost* navigationHost(std::uint32_t stack) override
    {
        return stack < 2 ? toolStackHosts_[stack].get() : nullptr;
    }
    IToolHost* toolHost() override { return toolHost_.get(); }

    // Asks the tile service for an input's tile pyramid; the second form
    // creates it when the service holds none.
    HRESULT requestInputTile(std::uint32_t inputId) override;
    HRESULT requestOrCreateInputTile(std::uint32_t inputId) override;
    // The input's thumbnail: loaded, or requested with the input index as
    // cookie. E_INVALIDARG for an input the front end does not have.
    HRESULT requestInputTile(std::uint32_t inputId, std::uint32_t flags, ILoaderImage** out) override;
    HRESULT requestInputTile(std::uint32_t inputId, IImageRequester* requester) override;

    // IAppEventListener: the context's own handling, then the broadcast.
    // S_FALSE when there is no main window (heard by the listeners and the
    // notification centre only), else S_OK.
    HRESULT onAppEvent(std::uint32_t code, void* data) override { return dispatchAppEvent(code, data); }
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override;

    // Every listener newest first, then the notification centre, then the
    // main window when there is one.
    void broadcastAppEvent(std::uint32_t code, void* data) override;
    // One reference each; no duplicate check.
    HRESULT addSelectionWidener(ICameraSelectionWidener* widener) override;
    HRESULT removeSelectionWidener(ICameraSelectionWidener* widener) override;
    HRESULT widenCameraSelection(ICameraSet* selected, ICameraSet** out) override;
    HRESULT addAppEventListener(IAppEventListener* listener) override;
    // The first occurrence; E_FAIL when it is not registered.
    HRESULT removeAppEventListener(IAppEventListener* listener) override;
    HRESULT findAppEventListener(const IID& iid, void** out) override;

    // Posting. Each returns the queue's result; the worker's wake event is
    // signalled only after a successful submission. E_UNEXPECTED before
    // start-up or after shutdown (the work would never run).
    HRESULT postMainTask(ITask* task) override;
    HRESULT postProcessingTask(ITask* task) override;
    HRESULT postBackgroundTask(ITask* task) override;
    HRESULT postTask(std::uint32_t queueType, ITask* task) override;
    // False before start-up and after shutdown.
    bool isProcessingQueueBusy(bool ignoreCoalescing) override;

    // Timers: the delay in seconds is cut to whole seconds toward zero (a
    // negative one counts as 0). 1 when queued.
    HRESULT scheduleTimer(double delaySeconds, std::uint32_t queueType, ITask* task) override;
    HRESULT scheduleMainTaskAt(std::int64_t dueSeconds, ITask* task) override;
    HRESULT scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task) override;
    HRESULT fireDueTimers();

    // The help search index shared by the help pages' searches.
    HelpSearchCache& helpSearchCache() override { return helpSearch_; }
    // The online services made at start-up; kept until the context is
    // destroyed.
    OnlineServiceRegistry& onlineServices() override { return onlineServices_; }

    bool isMainThread() override;

    // The interface language (user-interface thread; interface_language.h
    // switches it). The catalogue is the one start-up loaded (borrowed,
    // null without one); `loadLocalisationCatalogue` asks the data-store
    // service again when there is none.
    ILanguageList* localisationCatalogue() { return localisationCatalogue_.get(); }
    HRESULT loadLocalisationCatalogue();
    // The id last chosen (0 until one is; 0xFFFF: the automatic choice) and
    // the list's id of the language whose texts are shown (0: the built-in
    // texts).
    std::uint32_t interfaceLanguageId();
    std::uint16_t shownLanguageId();
    // Makes `language` (of list id `shownId`) the interface language under
    // the chosen id; LanguageInUse::setTranslator's failures keep the one
    // before.
    HRESULT setTranslator(std::uint32_t languageId, std::uint16_t shownId, IStringTable* language);
    // A choice that names the language already shown changes only the id.
    void setInterfaceLanguageId(std::uint32_t languageId);
    // The properties the program's pages read and set.
    ApplicationProperties& applicationProperties() { return properties_; }
    // The main window's answers to the application's objects; null until a
    // window hands its own (and again when it goes). Main thread.
    IMainWindowQueries* mainWindowQueries() { return mainWindowQueries_; }
    void setMainWindowQueries(IMainWindowQueries* queries) { mainWindowQueries_ = queries; }
    // The player of the program's sounds (never null).
    ISoundPlayer* soundPlayer() { return sound_; }

    // While above 0 the pump leaves the main queue alone.
    void suspendMainQueue() { suspendCount_.fetch_add(1); }
    void resumeMainQueue() { suspendCount_.fetch_sub(1); }

    // Settings stores (no reference added).
    // Any thread. A store replaced by an import stays alive until the
    // context goes, so a worker still reading the old one is safe.
    IPropertySet* userSettings() override
    {
        std::lock_guard<std::mutex> lock(userSettingsLock_);
        return userSettings_.get();
    }
    IPropertySet* sharedSettings() override { return sharedSettings_.get(); }
    // Whether start-up read the per-user store from where it is kept
    // (false when it began from defaults).
    bool userSettingsWereRead() const { return userSettingsLoaded_; }
    // Whether the user chose at start-up to begin from the defaults (the
    // reset dialog): the stores were not read and replace the stored ones.
    bool userSettingsWereReset() const { return userSettingsReset_; }

    // Store a setting and announce it (kAppEventSettingChanged). A failing
    // store operation is returned and nothing is announced.
    HRESULT setSettingText(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                           const char16_t* text) override;
    HRESULT setSettingInt(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                          std::int32_t value) override;
    HRESULT setSettingTypeText(IPropertySet* store, const char16_t* prefix, const char16_t* text) override;
    HRESULT setSettingNarrowText(IPropertySet* store, const char16_t* prefix, const char* text) override;

    // Makes `replacement` the per-user store (after filling its defaults
    // and migrating it), announces the replacement and posts one
    // settings-changed task per key whose value differs between the two.
    HRESULT replaceUserSettings(IPropertySet* replacement) override;

    // The application's notices about settings that take effect later,
    // nothing, and the two critical alignment errors (the kNotice kinds).
    // E_INVALIDARG for another kind.
    HRESULT showRestartMessage(std::uint32_t kind) override;

    // Appends the message `id` expanded with its named arguments to the
    // log. E_UNEXPECTED without a log, E_FAIL when the text cannot be
    // formed, else the log's result.
    HRESULT writeLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) override;

    // Appends a formatted line (at most 1024 characters) to the log.
    // E_UNEXPECTED without a log.
    HRESULT writeLogLine(const char16_t* format, ...);
    // Appends a ready line to the log; E_UNEXPECTED without a log.
    HRESULT writeLogText(const char16_t* line) override;

    // Test and tool access to the worker queues (borrowed; null outside
    // the threads' lifetime).
    ITaskExecutor* processingQueue() override { return workers_[0].queue.load(); }
    ITaskExecutor* backgroundQueue() override { return workers_[1].queue.load(); }
    bool isShutDown() const { return shutDown_.load(); }
    // Raises the progress tracker's cancel request while a job runs.
    bool requestProcessingCancel() override { return services_.progress->requestProcessingAbort(); }

protected:
    friend ApplicationContextBase;
    ~ApplicationContext() override;

private:
    // ProgressHost
    HRESULT dispatchProgressEvent(std::uint32_t code, void* data) override { return dispatchAppEvent(code, data); }
    HRESULT postProgressTask(ITask* task) override { return postMainTask(task); }
    HRESULT writeProgressMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) override
    {
        return writeLogMessage(id, count, arguments);
    }
    HRESULT writeProgressLine(const char16_t* line) override { return writeLogText(line); }
    HRESULT appendProgressLineToFile(const char16_t* line) override;
    HRESULT getProgressSettings(IPropertySet** out) override;
    HRESULT startCommandLine(const char16_t* text) override;
    void requestQuitWithoutAsking() override;
    bool quitOnErrorForced() override { return quitOnError_; }
    // Plays through the main queue, so a job's end does not wait for it.
    void playSound(std::uint32_t resource) override;
    HRESULT setProcessingWindowState(bool visible, const char16_t* title, HRESULT status, std::uint32_t kind,
                                     std::int32_t count, const char16_t* detail) override;
    HRESULT showRibbonContext(std::uint32_t context, bool visible) override;
    void countFinishedInput(IUnknown* input) override;
    HRESULT describeImage(std::uint32_t index, std::int32_t* features, IString** name) override;

    // ContextLogOwner
    bool fileLoggingEnabled() override;
    void announceLogChange(std::uint32_t code) override;

    // The context's answers to the begin notice of the tracker's sections
    // and to the queues of core code: small identities whose references
    // count on the context.
    struct SectionsIdentity final : IProcessingSections {
        ApplicationContext* owner = nullptr;
        HRESULT QueryInterface(const IID& iid, void** out) override { return owner->QueryInterface(iid, out); }
        std::uint32_t AddRef() override { return owner->AddRef(); }
        std::uint32_t Release() override { return owner->Release(); }
        void markSectionBegun(std::uint32_t index) override;
    };
    struct QueuesIdentity final : ITaskQueues {
        ApplicationContext* owner = nullptr;
        HRESULT QueryInterface(const IID& iid, void** out) override { return owner->QueryInterface(iid, out); }
        std::uint32_t AddRef() override { return owner->AddRef(); }
        std::uint32_t Release() override { return owner->Release(); }
        HRESULT submitToQueue(std::uint32_t queueType, ITask* task) override;
        HRESULT getProgressSink(IProgressReportCallback** out) override { return owner->getProgressSink(out); }
        bool markProjectModified(bool modified) override { return owner->markProjectModified(modified); }
        bool isProjectModified() override { return owner->isProjectModified(); }
        HRESULT waitForSignal(CompletionSignal* signal) override { return owner->waitForSignal(signal); }
    };
    HRESULT waitForSignal(CompletionSignal* signal);
    // Wakes every job waiting on a signal so it sees the shutdown.
    void wakeWaiters();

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
    // The image loader of the 2-D views with its "$ortho" resolver.
    HRESULT startTileService();
    // Stops the loader's threads, so that it posts nothing more, and lets
    // go of it; nothing when it is gone already.
    void stopTileService();
    HRESULT setupScene();
    void releaseMembers();
    HRESULT addFinishedComponent(std::uint32_t runIndex);
    void beginGpuHeavyProcess(std::uint32_t kind);
    void endGpuHeavyProcess();
    // Runs the setting's reaction, then broadcasts the change.
    HRESULT announceSetting(IPropertySet* store, const char16_t* key);
    void releaseWorkerQueues();
    HRESULT makeUniqueName(const char16_t* name, IString** out);

    // The stand-in of every service the options leave out.
    struct StandInServices final : SettingsService,
                                   DataStoreService,
                                   MapService,
                                   SceneService,
                                   ToolStackService,
                                   ProgressService,
                                   ProjectService,
                                   AlignmentService,
                                   ShellService,
                                   OnlineSetupService {};

    static ContextServices withStandIns(ContextServices given, StandInServices& standIns);

    SectionsIdentity sectionsIdentity_;
    QueuesIdentity queuesIdentity_;
    std::mutex waitersLock_;
    std::vector<CompletionSignal*> waiters_;
    std::atomic<bool> shuttingDown_{false};
    std::atomic<std::uint32_t> flaggedInputs_{0};
    std::atomic<std::uint32_t> alignedInputScore_{0};

    UiServices* ui_;
    ContextLog* log_;
    bool quitOnError_ = false;
    TimerClock* clock_;
    HeadlessUiServices defaultUi_;
    SilentSoundPlayer defaultSound_;
    ISoundPlayer* sound_;
    IMainWindowQueries* mainWindowQueries_ = nullptr;
    ApplicationProperties properties_{*this};
    MemoryContextLog defaultLog_;
    StandInServices standInServices_;
    // Every pointer set: the given services, else the stand-ins.
    ContextServices services_;

    // Component list state, under the component lock.
    CriticalSection componentLock_{4000};
    std::vector<Holder<IComponentEntry>> components_;
    std::int32_t currentIndex_ = 0;
    std::uint64_t componentListChanges_ = 0;
    GUID activeItemId_{};
    Holder<IComponentItem> cachedActiveItem_;
    Holder<IComponent> cachedComponent_;
    bool cachedComponentInputsLooked_ = false;

    std::atomic<std::int32_t> suspendCount_{0};
    // A tool slot and a reported selection hold whatever object the tool
    // or the holder gave: a selection is asked for its parts by kind, so
    // it has no one interface of its own.
    Holder<IUnknown> editorTools_[4];
    Holder<IUnknown> selectedSet_;
    Holder<IUnknown> highlightedSet_;
    std::atomic<std::uint8_t> sceneSwitches_[5] = {1, 0, 0, 1, 1};
    std::atomic<std::uint32_t> sceneDisplayValues_[2] = {kInitialRelationLineOpacity, kInitialMinimumTrackLength};
    std::atomic<std::uint32_t> projectFlags_{0};
    std::atomic<std::int32_t> modelDisplayOptions_[4] = {};
    // The path is written by a save on the processing thread and read for
    // the title on the main thread.
    std::mutex projectLock_;
    StringHolder projectPath_;

    Holder<ISensorDatabase> sensorDatabase_;
    Holder<ILanguageList> localisationCatalogue_;
    // Set on the user-interface thread, read by text look-ups on any.
    std::mutex languageLock_;
    LanguageInUse language_;
    std::uint16_t shownLanguageId_ = 0;
    Holder<IMetadataCache> metadataCache_;
    Holder<IMapProviderList> mapProviders_;
    // The selected provider as the tile loader asks for it.
    std::unique_ptr<MapTileProvider> mapTileProvider_;
    Holder<IViewImageLoader> tileService_;
    Holder<ContextOrthoLayers> orthoLayers_;
    Holder<IAppEventListener> documentListener_;
    Holder<IDocumentRoot> documentRoot_;
    Holder<IControlPointStore> controlPointStore_;
    Holder<ISfmPipeline> sfmPipeline_;
    Holder<IProcessingStatus> progressTracker_;
    Holder<IStatusWindow> statusWindow_;
    Holder<IRenderScene> renderScene_;
    Holder<ICoordinateSystemTable> coordinateSystems_;
    Holder<ICoordinateSystem> workCoordinateSystem_;
    Holder<IRenderer> renderer_;
    Holder<IGlyphSource> labelGlyphs_;
    Holder<IPivot> pivot_;
    Holder<IServiceRegistry> serviceRegistry_;
    Holder<INotificationCenter> notificationCenter_;
    Holder<IImageViewRegistry> imageViewRegistry_;
    // The scene's and the view's navigation hosts, and the 3-D tool host.
    Holder<INavigationHost> toolStackHosts_[2];
    Holder<IToolHost> toolHost_;
    // Written on the main thread only (start-up and imports); read
    // elsewhere under the lock.
    std::mutex userSettingsLock_;
    Holder<IPropertySet> userSettings_;
    std::vector<Holder<IPropertySet>> retiredUserSettings_;
    Holder<IPropertySet> sharedSettings_;
    bool userSettingsLoaded_ = false;
    bool userSettingsReset_ = false;
    bool logCreated_ = false;
    Holder<IDiskCache> diskCache_;
    // What the model documents of the "model" kind ask of the context.
    ApplicationModelHost modelHost_{*this};
    ApplicationOrthoHost orthoHost_{*this};
    ContextRunState runState_;
    Holder<ITaskExecutor> mainQueue_;
    Holder<IObjectCache> objectCache_;
    Holder<ISelectionHolder> selectionHolder_;
    Holder<IHighlightHolder> highlightHolder_;
    Holder<IEntityTypeRegistry> entityTypes_;
    // Broadcasts also come from the worker threads (the start and end of
    // processing tasks, finished alignment components) while the main
    // thread registers listeners. The array is never changed in place: a
    // registration or removal makes a new one, so a broadcast takes the
    // current array under the lock without copying (and so without
    // allocating) and calls it outside.
    using ListenerArray = std::vector<Holder<IAppEventListener>>;
    std::mutex listenersLock_;
    std::shared_ptr<const ListenerArray> listeners_;
    // The selection wideners, last added last; asked outside the lock from
    // a copy.
    std::mutex widenersLock_;
    std::vector<Holder<ICameraSelectionWidener>> wideners_;
    // Open GPU-heavy processes, the render mode found when the first began
    // and the mode to go back to when the last ends. Processing tasks on
    // either worker thread begin and end them.
    std::recursive_mutex renderModeLock_;
    std::uint32_t gpuProcesses_ = 0;
    std::uint32_t savedRenderMode_ = 0;
    std::uint32_t restoreRenderMode_ = 0;
    QueueTarget timerTarget_{*this};
    // Before the timers, so that it outlives the lifetime check they hold.
    HelpSearchCache helpSearch_;
    OnlineServiceRegistry onlineServices_;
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
