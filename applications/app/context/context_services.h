// The subsystems the application context reaches through small typed
// services, one per concern: the settings stores, the data stores opened at
// start-up, the map tiles, the 3-D scene, the tool stacks, progress, the
// project document, the alignment front end, the application shell and the
// online services.
// Each service's defaults are the stand-ins of a subsystem that is not
// built yet: every operation succeeds and changes nothing, and every member
// it would make stays empty, except where noted. A subsystem that arrives
// adds a service of its own (a class here and a pointer in ContextServices)
// instead of more operations on another concern's service.
//
// Threads: start-up, shutdown and the event handling call the services on
// the user-interface thread, except where an operation says otherwise.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/image_loader_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/entities/entity.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/render/scene/geometry_batch_node.h"

#include <cstdint>
#include <type_traits>

struct ICoordinateSystemTable;
struct ICoordinateSystem;

namespace vm {

struct SettingChange;
class ApplicationContext;
class OnlineServiceRegistry;
struct ISensorDatabase;
struct ILanguageList;
struct IMetadataCache;
struct IMapProviderList;
struct ISettingsStores;
struct IAppQueues;
struct INotificationCenter;
struct IProcessingStatus;
struct ITexturePageTable;
struct IComponentStore;
struct IOrthoProjection;
class ProgressHost;

namespace detail {

// Clears an out pointer and succeeds: a member the stand-in does not make.
template <class I>
HRESULT noMember(I** out)
{
    return out ? (*out = nullptr, S_OK) : E_POINTER;
}

} // namespace detail

// The settings stores: where they come from, their defaults and migration,
// and the reaction to a changed setting.
class SettingsService {
public:
    virtual ~SettingsService() = default;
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
    // The reaction to a changed setting, before it is broadcast.
    virtual HRESULT onSettingChanged(const SettingChange&) { return S_OK; }
};

// The stores opened at start-up and closed at shutdown: the disk cache, the
// sensor database, the localisation catalogue, the image metadata cache
// and the coordinate systems.
class DataStoreService {
public:
    virtual ~DataStoreService() = default;
    // Opens the disk cache at its configured location; start-up fails when
    // it cannot. The default is an in-memory cache.
    virtual HRESULT openDiskCache(IPropertySet* settings, IDiskCache** out);
    virtual HRESULT closeDiskCache(IDiskCache*, bool /*clearAfterwards*/) { return S_OK; }
    // The program runs without these three: a failure leaves them empty.
    virtual HRESULT openSensorDatabase(ISensorDatabase** out) { return detail::noMember(out); }
    virtual HRESULT openLocalisationCatalogue(ILanguageList** out) { return detail::noMember(out); }
    virtual HRESULT openMetadataCache(IMetadataCache** out) { return detail::noMember(out); }
    // Empties the metadata cache's in-memory entries (a new project).
    virtual HRESULT clearMetadataCache(IMetadataCache*) { return S_OK; }
    // The table of coordinate systems and the work coordinate system.
    virtual HRESULT createCoordinateSystems(IPropertySet*, ICoordinateSystemTable** table, ICoordinateSystem** work)
    {
        if (!table || !work)
            return E_POINTER;
        *table = nullptr;
        *work = nullptr;
        return S_OK;
    }
};

// The map providers and the tile service that loads and makes the tile
// pyramids of the inputs.
class MapService {
public:
    virtual ~MapService() = default;
    // `settings` and `log` are borrowed and outlive the list.
    virtual HRESULT createMapProviderList(std::int32_t /*selectionIndex*/, ISettingsStores* /*settings*/,
                                          IAppQueues* /*log*/, IMapProviderList** out)
    {
        return detail::noMember(out);
    }
    // The background image loader of the 2-D views.
    virtual HRESULT createTileService(const ViewImageLoaderSetup& /*setup*/, IViewImageLoader** out)
    {
        return detail::noMember(out);
    }
    // Loads (or, with `createWhenMissing`, creates) the tile pyramid of an
    // input of the alignment front end.
    virtual HRESULT requestTile(IViewImageLoader*, ISfmPipeline* /*frontEnd*/, std::uint32_t /*inputId*/,
                                bool /*createWhenMissing*/)
    {
        return S_OK;
    }
};

// The 3-D scene: the render scene with its renderer and pivot, the render
// mode, and what the views make current or show for a selection.
class SceneService {
public:
    virtual ~SceneService() = default;
    static constexpr std::uint32_t kRenderModeVertices = 1;
    // The mode the scene chooses by itself from what it shows.
    static constexpr std::uint32_t kRenderModeAutomatic = 4;

    // The default is the render scene, which nothing draws headless.
    virtual HRESULT createRenderScene(IRenderScene** out);
    virtual HRESULT createRenderer(IRenderScene*, IRenderer** out) { return detail::noMember(out); }
    // The label glyphs of the scene's texts, made by the renderer; none
    // leaves the labels undrawn.
    virtual HRESULT createLabelGlyphs(IRenderer*, IGlyphSource** out) { return detail::noMember(out); }
    virtual HRESULT createPivot(ISelectionHolder*, IPivot** out) { return detail::noMember(out); }
    // The render mode of the 3-D scene and the command that changes it;
    // without a scene the mode is 'Vertices' and nothing switches. Called
    // by processing tasks on either worker thread.
    virtual std::uint32_t currentRenderMode() { return kRenderModeVertices; }
    virtual HRESULT submitRenderMode(std::uint32_t /*mode*/) { return S_OK; }
    // Makes the entry current in every view.
    virtual HRESULT postSelectScene(IComponentEntry*) { return S_OK; }
    // The models' selection highlight read anew once a model is shown, and
    // one part's highlight added or removed; headless nothing is drawn.
    virtual HRESULT postModelHighlights() { return S_FALSE; }
    virtual HRESULT postPartHighlight(bool /*shown*/, const GUID& /*modelId*/, std::uint32_t /*part*/)
    {
        return S_FALSE;
    }
    // Packs a model's texture pages into an atlas for its texture node
    // `node`, which the packing then puts into `container` (the model's
    // group); headless nothing is packed and the node stays out (S_FALSE).
    virtual HRESULT startTextureAtlas(IUnknown* /*container*/, IUnknown* /*node*/, ITexturePageTable* /*pages*/)
    {
        return S_FALSE;
    }
    // The object a selection stands for; the default is the set itself.
    virtual HRESULT selectionObject(ISelectionSet* set, IUnknown** out);
};

// The two 3-D tool stacks and the 3-D tool host.
class ToolStackService {
public:
    virtual ~ToolStackService() = default;
    // The two tool stacks in the navigation style of the per-user store,
    // their navigation turning about `pivot` (which may be null), and the
    // tool host over the selection holder, handed to both and carrying the
    // two standard widgets of the 3-D views; the stand-in makes none of
    // them.
    virtual HRESULT createToolStacks(IPropertySet* /*userSettings*/, ISelectionHolder* /*selection*/, IPivot* /*pivot*/,
                                     INavigationHost** sceneHost, INavigationHost** viewHost, IToolHost** toolHost)
    {
        if (!sceneHost || !viewHost || !toolHost)
            return E_POINTER;
        *sceneHost = nullptr;
        *viewHost = nullptr;
        *toolHost = nullptr;
        return S_OK;
    }
    // Tells a tool stack's navigation host to let go of its handlers.
    virtual void releaseToolStackContents(INavigationHost*) {}
    // The periodic tick of a navigation host at each pump: a button press
    // held longer than a click turns into the click it was.
    virtual void tickNavigationHost(INavigationHost*) {}
    // The tool host's tool command.
    virtual void runToolHostCommand(std::int32_t /*value*/) {}
};

// The progress tracker that long operations report into.
class ProgressService {
public:
    virtual ~ProgressService() = default;
    // `host` (the context) hears the tracker's events, takes its log lines
    // and notices until detachProgressTracker, which shutdown calls before
    // it lets the tracker go.
    virtual HRESULT createProgressTracker(ProgressHost* /*host*/, IProcessingStatus** out)
    {
        return detail::noMember(out);
    }
    virtual void detachProgressTracker(IProcessingStatus*) {}
    // The tracker's section-begun notice (user-interface thread) and its
    // abort request (kept only while a section is open).
    virtual void markSectionBegun(std::uint32_t /*index*/) {}
    virtual bool requestProcessingAbort() { return false; }
    // Whether the tracker still has a GPU-heavy section open. Any thread.
    virtual bool gpuHeavySectionOpen() { return false; }
};

// The project document: its root, its listener, its entity kinds and the
// project writer.
class ProjectService {
public:
    virtual ~ProjectService() = default;
    virtual HRESULT registerEntityKinds(IEntityTypeRegistry*) { return S_OK; }
    // Null means no listener.
    virtual HRESULT createProjectDocumentListener(IViewImageLoader*, IAppEventListener** out)
    {
        return detail::noMember(out);
    }
    // The ortho projection with the identifier among the components' ortho
    // documents, for the image loader's "$ortho" names; E_FAIL when none
    // has it (the stand-in knows no documents). A loader thread, with the
    // component list locked.
    virtual HRESULT findOrthoProjection(IComponentStore*, const GUID& /*id*/, IOrthoProjection** out)
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    // The project document's preparation for a GPU-heavy run (a worker
    // thread).
    virtual void processingBegins() {}
    // The project's document root with its control-point store; the
    // default is a pair of placeholders. Any thread.
    virtual HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints);
    virtual void releaseProjectWriterState() {}
    // The current project's document named `name` ("entities", ...), made
    // with the project's other documents when a new project has none yet;
    // E_FAIL when there is no such document (the stand-in keeps none).
    virtual HRESULT projectDocument(const char* /*name*/, IEntity** out)
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    // Writes the project under `basePath` (no extension); `targetIsNew`
    // when it is not the current project's path. The processing thread.
    virtual HRESULT saveProject(const char16_t* /*basePath*/, bool /*targetIsNew*/) { return S_OK; }
    // Adds an existing project file to the recent-file list (main thread).
    virtual HRESULT addRecentFile(const char16_t* /*fullPath*/) { return S_OK; }
};

// The alignment front end and its results.
class AlignmentService {
public:
    virtual ~AlignmentService() = default;
    // The front end over the stores and caches; the default is the null
    // front end, which has no inputs and does nothing.
    virtual HRESULT createSfmPipeline(IPropertySet* settings, ICoordinateSystemTable* coordinateSystems,
                                      IControlPointStore* controlPoints, IDiskCache* diskCache,
                                      ISensorDatabase* sensorDatabase, IMetadataCache* metadataCache,
                                      ISfmPipeline** out);
    // The number of inputs of the front end.
    virtual std::uint32_t inputCount(ISfmPipeline* pipeline) { return pipeline ? pipeline->getInputCount() : 0; }
    // The finished component `index` of the alignment run, as a list entry.
    // Without the alignment engine there are no results (E_FAIL). A worker
    // thread.
    virtual HRESULT createFinishedComponent(ISfmPipeline*, std::uint32_t /*index*/, IComponentEntry** out)
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
};

// The members and windows of the application shell.
class ShellService {
public:
    virtual ~ShellService() = default;
    virtual HRESULT createStatusWindow(IStatusWindow** out) { return detail::noMember(out); }
    // The service registry with the model-upload service registered.
    virtual HRESULT createServiceRegistry(IServiceRegistry** out) { return detail::noMember(out); }
    virtual HRESULT createNotificationCenter(INotificationCenter** out) { return detail::noMember(out); }
    // A notice in the notification centre. Any thread.
    virtual HRESULT notifyUser(const char16_t* /*title*/, const char16_t* /*text*/) { return S_OK; }
    // A settings panel's request for dynamic rows.
    virtual HRESULT answerRowQuery(void* /*query*/) { return S_OK; }
};

// The online services the context keeps (`onlineServices`), registered
// at start-up. Without the online subsystem there are none.
class OnlineSetupService {
public:
    virtual ~OnlineSetupService() = default;
    virtual HRESULT registerOnlineServices(ApplicationContext* /*context*/, OnlineServiceRegistry& /*registry*/)
    {
        return S_OK;
    }
};

// The services a context is made with, one pointer per concern; a null
// pointer takes the stand-in. The services must outlive the context.
struct ContextServices {
    SettingsService* settings = nullptr;
    DataStoreService* dataStores = nullptr;
    MapService* maps = nullptr;
    SceneService* scene = nullptr;
    ToolStackService* toolStacks = nullptr;
    ProgressService* progress = nullptr;
    ProjectService* project = nullptr;
    AlignmentService* alignment = nullptr;
    ShellService* shell = nullptr;
    OnlineSetupService* online = nullptr;

    // Every service that `provider` implements; the others stay null.
    template <class Provider>
    static ContextServices of(Provider& provider)
    {
        ContextServices services;
        services.fillFrom(provider);
        return services;
    }

    // Sets the pointer of every service that `provider` implements.
    template <class Provider>
    void fillFrom(Provider& provider)
    {
        offer(provider, settings);
        offer(provider, dataStores);
        offer(provider, maps);
        offer(provider, scene);
        offer(provider, toolStacks);
        offer(provider, progress);
        offer(provider, project);
        offer(provider, alignment);
        offer(provider, shell);
        offer(provider, online);
    }

private:
    template <class Provider, class Service>
    static void offer(Provider& provider, Service*& slot)
    {
        if constexpr (std::is_base_of_v<Service, Provider>)
            slot = &provider;
    }
};

} // namespace vm
