// The services the running program gives its application context: the
// settings stores from the registry with their defaults and migration, the
// disk cache where the settings place it, the sensor database and the
// localisation catalogue of the application-data folder, the image
// metadata cache, and the shell's member objects that exist so far (map
// provider list, project document listener, progress tracker, notification
// centre, the 3-D tool stacks with their handlers), the alignment front
// end, the coordinate-system table with the work coordinate system, and
// the project file (saving and opening through a ProjectFileService, which
// is told its context with attachContext once the context exists). The
// service it does not implement (scene) keeps its stand-in; hand it to a
// context with ContextServices::of.
//
// Called by the context on the user-interface thread during start-up and
// shutdown; the disk-cache clear of the settings migration runs between
// opening and closing the cache.
#pragma once

#include "applications/app/project/project_file_service.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/app/settings/settings_context_services.h"

namespace vm {

class ProgressTracker;
class UiServices;
class ContextLog;

class StandardContextServices : public SettingsContextServices,
                                public DataStoreService,
                                public MapService,
                                public ProgressService,
                                public ShellService,
                                public ToolStackService,
                                public AlignmentService,
                                public OnlineSetupService {
public:
    // Both may be null: nothing is shown (questions are answered No) and
    // nothing is logged. They must outlive the services.
    explicit StandardContextServices(UiServices* ui = nullptr, ContextLog* log = nullptr);

    // The folder of the open project, which the "project folder" cache
    // location uses; empty while no project is open.
    void setProjectFolder(const char16_t* folder) { projectFolder_ = folder ? folder : u""; }

    // The context whose project the project file saves and opens; before
    // it is told, a save fails with E_UNEXPECTED.
    void attachContext(ApplicationContext* context) { projectFiles_.attach(context); }
    ProjectFileService& projectFiles() { return projectFiles_; }

    // The application's kinds, with the project's control-point store.
    HRESULT registerEntityKinds(IEntityTypeRegistry* registry) override;
    HRESULT saveProject(const char16_t* basePath, bool targetIsNew) override
    {
        return projectFiles_.saveProject(basePath, targetIsNew);
    }
    void releaseProjectWriterState() override { projectFiles_.releaseProjectWriterState(); }
    HRESULT projectDocument(const char* name, IEntity** out) override
    {
        return projectFiles_.projectDocument(name, out);
    }
    HRESULT createDocumentRoot(IDocumentRoot** root, IControlPointStore** controlPoints) override
    {
        return projectFiles_.createDocumentRoot(root, controlPoints);
    }
    // The table of the coordinate-system library and the work system the
    // settings name.
    HRESULT createCoordinateSystems(IPropertySet* settings, ICoordinateSystemTable** table,
                                    ICoordinateSystem** work) override;

    HRESULT openDiskCache(IPropertySet* settings, IDiskCache** out) override;
    HRESULT closeDiskCache(IDiskCache* cache, bool clearAfterwards) override;

    // The migration's hooks: the open cache is cleared, the notice goes to
    // the user interface.
    HRESULT clearDiskCache() override;
    void showNotice(const char16_t* title, const char16_t* text) override;

    HRESULT openSensorDatabase(ISensorDatabase** out) override;
    HRESULT openLocalisationCatalogue(ILanguageList** out) override;
    HRESULT openMetadataCache(IMetadataCache** out) override;
    HRESULT clearMetadataCache(IMetadataCache* cache) override;
    HRESULT createMapProviderList(std::int32_t selectionIndex, ISettingsStores* settings, IAppQueues* log,
                                  IMapProviderList** out) override;
    HRESULT createProjectDocumentListener(IViewImageLoader* tileService, IAppEventListener** out) override;
    // Through the component entries' ortho documents.
    HRESULT findOrthoProjection(IComponentStore* components, const GUID& id, IOrthoProjection** out) override;
    HRESULT createProgressTracker(ProgressHost* host, IProcessingStatus** out) override;
    void detachProgressTracker(IProcessingStatus* tracker) override;
    void markSectionBegun(std::uint32_t index) override;
    bool requestProcessingAbort() override;
    // Whether the tracker still has a section of a GPU-heavy process open.
    bool gpuHeavySectionOpen() override;
    HRESULT createNotificationCenter(INotificationCenter** out) override;
    // The registry of the services the views look up by id.
    HRESULT createServiceRegistry(IServiceRegistry** out) override;
    // The hosting account service, over the endpoint the context's settings
    // name.
    HRESULT registerOnlineServices(ApplicationContext* context, OnlineServiceRegistry& registry) override;
    HRESULT createToolStacks(IPropertySet* userSettings, ISelectionHolder* selection, IPivot* pivot,
                             INavigationHost** sceneHost, INavigationHost** viewHost, IToolHost** toolHost) override;
    void releaseToolStackContents(INavigationHost* navigationHost) override;
    // The router's tick: a press held longer than a click is delivered.
    void tickNavigationHost(INavigationHost* navigationHost) override;
    // What tells the 3-D navigation and the 2-D navigators whether Space is
    // held (borrowed; it must outlive the tool stacks). Set before the
    // context starts.
    void setNavigationInputState(const IInputState* input) { navigationHandlers_.setInputState(input); }
    // What hides, shows and moves the cursor for the 2-D navigators' zoom
    // drag (borrowed, the same way; unset: the cursor stays as it is).
    void setNavigationPointer(ViewPointerControl* pointer) { navigationHandlers_.setViewPointer(pointer); }
    // The maker of the 2-D views' lens-distortion overlay (before start).
    void setLensOverlayMaker(StandardNavigationHandlerFactory::LensOverlayMaker maker)
    {
        navigationHandlers_.setLensOverlayMaker(std::move(maker));
    }
    // The real alignment front end over the context's stores and caches.
    HRESULT createSfmPipeline(IPropertySet* settings, ICoordinateSystemTable* coordinateSystems,
                              IControlPointStore* controlPoints, IDiskCache* diskCache, ISensorDatabase* sensorDatabase,
                              IMetadataCache* metadataCache, ISfmPipeline** out) override;

private:
    // Lets the stack's host go of its contents and forgets the stack.
    void releaseStack(ToolStack& stack);

    UiServices* ui_;
    ContextLog* log_;
    std::u16string projectFolder_;
    // Borrowed from the context between openDiskCache and closeDiskCache.
    IDiskCache* openCache_ = nullptr;
    // The tracker made here, told where to report until it is detached.
    ProgressTracker* tracker_ = nullptr;
    SceneNavigationHandlerFactory navigationHandlers_;
    // The stacks keep their spare lists here, for tools added later.
    ToolStack sceneStack_;
    ToolStack viewStack_;
    ProjectFileService projectFiles_;
    Holder<IEntityFactory> controlPointFactory_;
};

} // namespace vm
