/*
 * Supplies an application context with its members, among them caches, catalogues, progress
 * tracking, tool stacks and the alignment pipeline. Many methods pass the work to a free function
 * of namespace vm and add the handling of the out pointer. The object also remembers the open disk
 * cache, the progress tracker and the two tool stacks, so that later calls can act on them; the
 * matching close, detach and release methods drop them again.
 */
#include "applications/app/services/standard_context_services.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/folders/app_folders.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/service_registry.h"
#include "applications/app/online/online_services.h"
#include "applications/imaging/input/metadata_cache.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace vm {

namespace {

// Clears the out pointer, then makes the member through `make`.
template <class I, class Make>
HRESULT makeMember(I** out, Make make)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return make(out);
}

} // namespace

StandardContextServices::StandardContextServices(UiServices* ui, ContextLog* log) : ui_(ui), log_(log) {}

HRESULT StandardContextServices::registerEntityKinds(IEntityTypeRegistry* registry)
{
    // A factory that is already set wins. Otherwise one is made once and kept in
    // controlPointFactory_, which keeps it alive behind the pointer in entityKinds. This has to be
    // filled in before the base class call below.
    if (!entityKinds.controlPoints) {
        if (!controlPointFactory_)
            VM_RETURN_IF_FAILED(
                createControlPointStoreFactory(controlPointFactory_.put(), projectFiles_.controlPointHost()));
        entityKinds.controlPoints = controlPointFactory_.get();
    }
    return SettingsContextServices::registerEntityKinds(registry);
}

HRESULT StandardContextServices::createCoordinateSystems(IPropertySet* settings, ICoordinateSystemTable** table,
                                                         ICoordinateSystem** work)
{
    return initWorkCoordinateSystem(settings, table, work);
}

HRESULT StandardContextServices::openDiskCache(IPropertySet* settings, IDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CacheLocationRequest request;
    request.settings = settings;
    // Only a pointer into projectFolder_ is passed, so the string must not change while the cache
    // is being opened.
    request.projectPath = projectFolder_.c_str();
    request.ui = ui_;
    request.log = log_;
    // Absent or negative: the program's first run, when a fast drive is
    // proposed for the cache.
    request.filteringButtonState = readAppRegistrySubkeyInt(nullptr, u"filteringButtonState");
    VM_RETURN_IF_FAILED(openConfiguredDiskCache(request, out));
    // Noted only after a successful open, so clearDiskCache and closeDiskCache know which cache is
    // current.
    openCache_ = *out;
    return S_OK;
}

HRESULT StandardContextServices::closeDiskCache(IDiskCache* cache, bool clearAfterwards)
{
    // Forgotten before it is closed, so a later clearDiskCache finds nothing to clear. Closing
    // some other cache leaves the current one noted.
    if (cache == openCache_)
        openCache_ = nullptr;
    // The vm:: is needed: without it the name would find this method, which takes the same
    // arguments, and the call would recurse without end.
    return vm::closeDiskCache(cache, clearAfterwards);
}

HRESULT StandardContextServices::clearDiskCache()
{
    // No open cache, or one without files: nothing to clear.
    IFileDiskCache* cache = borrowInterface<IFileDiskCache>(openCache_);
    return cache ? cache->clear() : S_OK;
}

void StandardContextServices::showNotice(const char16_t* title, const char16_t* text)
{
    if (ui_)
        (void)ui_->showMessage(title, text, kMessageOk);
}

HRESULT StandardContextServices::openSensorDatabase(ISensorDatabase** out)
{
    // Inside the class the plain name would mean the member function, so the factory is named with
    // vm::. The wrappers below do the same where the names are equal.
    return makeMember(out, [](ISensorDatabase** made) { return vm::openSensorDatabase(made); });
}

HRESULT StandardContextServices::openLocalisationCatalogue(ILanguageList** out)
{
    return makeMember(out, [](ILanguageList** made) { return vm::openLocalisationCatalogue(made); });
}

HRESULT StandardContextServices::openMetadataCache(IMetadataCache** out)
{
    return makeMember(out, [](IMetadataCache** made) { return createMetadataCache(made); });
}

HRESULT StandardContextServices::clearMetadataCache(IMetadataCache* cache)
{
    return cache ? cache->clearMetadataCache() : S_OK;
}

HRESULT StandardContextServices::createMapProviderList(std::int32_t selectionIndex, ISettingsStores* settings,
                                                       IAppQueues* log, IMapProviderList** out)
{
    // The providers file lies beside the program.
    std::u16string file;
    if (SUCCEEDED(getProgramFolder(file)))
        file += kMapProvidersFileName;
    MapProviderListSetup setup;
    // If the program folder cannot be found the string stays empty and null is passed instead. The
    // pointer leads into the local string, which lives long enough because makeMember runs the
    // lambda before it returns.
    setup.providersFile = file.empty() ? nullptr : file.c_str();
    setup.settings = settings;
    setup.log = log;
    return makeMember(out, [selectionIndex, &setup](IMapProviderList** made) {
        return vm::createMapProviderList(made, selectionIndex, setup);
    });
}

HRESULT StandardContextServices::createProjectDocumentListener(IViewImageLoader* tileService, IAppEventListener** out)
{
    return makeMember(
        out, [tileService](IAppEventListener** made) { return vm::createProjectDocumentListener(made, tileService); });
}

HRESULT StandardContextServices::findOrthoProjection(IComponentStore* components, const GUID& id,
                                                     IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IComponentEntry> entry;
    Holder<IOrthoDocument> document;
    VM_RETURN_IF_FAILED(findOrthoDocumentById(components, id, entry.put(), document.put()));
    VM_RETURN_IF_FAILED(document->getOrthoProjection(out));
    // Success without a projection becomes E_FAIL, so S_OK always comes with an object.
    return *out ? S_OK : E_FAIL;
}

HRESULT StandardContextServices::createProgressTracker(ProgressHost* host, IProcessingStatus** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IProgressReportCallback> callback;
    VM_RETURN_IF_FAILED(vm::createProgressTracker(callback.put()));
    // The factory makes a ProgressTracker; its report interface is one of
    // the tracker's bases.
    tracker_ = static_cast<ProgressTracker*>(callback.get());
    // The section, abort and GPU calls go through tracker_ until detachProgressTracker clears it,
    // so that call has to come before the tracker is gone.
    tracker_->setHost(host);
    *out = Holder<IProcessingStatus>(static_cast<IProcessingStatus*>(tracker_)).detach();
    return S_OK;
}

void StandardContextServices::detachProgressTracker(IProcessingStatus* tracker)
{
    // Only the current tracker is detached; a call with an older one changes nothing.
    if (!tracker_ || tracker != static_cast<IProcessingStatus*>(tracker_))
        return;
    // The host is taken away first because the tracker may live on through other references.
    tracker_->setHost(nullptr);
    tracker_ = nullptr;
}

void StandardContextServices::markSectionBegun(std::uint32_t index)
{
    if (tracker_)
        tracker_->markSectionBegun(index);
}

bool StandardContextServices::requestProcessingAbort() { return tracker_ && tracker_->requestCancel(); }

// The predicate picks the stages that count, so an open stage of another kind answers false.
bool StandardContextServices::gpuHeavySectionOpen() { return tracker_ && tracker_->hasOpenStage(&isGpuHeavyProcess); }

HRESULT StandardContextServices::createNotificationCenter(INotificationCenter** out)
{
    return makeMember(out, [](INotificationCenter** made) { return vm::createNotificationCenter(made); });
}

HRESULT StandardContextServices::createServiceRegistry(IServiceRegistry** out)
{
    return makeMember(out, [](IServiceRegistry** made) { return vm::createServiceRegistry(made); });
}

HRESULT StandardContextServices::registerOnlineServices(ApplicationContext* context, OnlineServiceRegistry& registry)
{
    return initOnlineServices(context, registry);
}

HRESULT StandardContextServices::createToolStacks(IPropertySet* userSettings, ISelectionHolder* selection,
                                                  IPivot* pivot, INavigationHost** sceneHost,
                                                  INavigationHost** viewHost, IToolHost** toolHost)
{
    if (!sceneHost || !viewHost || !toolHost)
        return E_POINTER;
    *sceneHost = nullptr;
    *viewHost = nullptr;
    *toolHost = nullptr;
    // The results are gathered in holders first, so the caller gets either all three hosts or
    // three null pointers.
    Holder<IUnknown> builtToolHost;
    Holder<INavigationHost> scene;
    Holder<INavigationHost> view;
    Holder<IToolHost> tools;
    navigationHandlers_.setPivot(borrowInterface<ISelectionFrameSource>(pivot));
    HRESULT hr = buildStartupToolStacks(navigationHandlers_, userSettings, selection, &sceneStack_, &viewStack_,
                                        builtToolHost.put());
    if (SUCCEEDED(hr))
        hr = sceneStack_.host.queryTo(scene);
    if (SUCCEEDED(hr))
        hr = viewStack_.host.queryTo(view);
    if (SUCCEEDED(hr))
        hr = builtToolHost.queryTo(tools);
    if (FAILED(hr)) {
        // The build may have filled a stack before a later step failed; both are emptied so that
        // no half-built stack stays behind.
        releaseStack(sceneStack_);
        releaseStack(viewStack_);
        return hr;
    }
    *sceneHost = scene.detach();
    *viewHost = view.detach();
    *toolHost = tools.detach();
    return S_OK;
}

void StandardContextServices::releaseToolStackContents(INavigationHost* navigationHost)
{
    if (!navigationHost)
        return;
    // Finds the stack that the host belongs to; the other stack is left as it is, and an unknown
    // host releases nothing.
    for (ToolStack* stack : {&sceneStack_, &viewStack_})
        if (borrowInterface<INavigationHost>(stack->host.get()) == navigationHost)
            releaseStack(*stack);
}

void StandardContextServices::tickNavigationHost(INavigationHost* navigationHost)
{
    if (IViewInputRouter* router = navigationRouter(navigationHost))
        (void)router->onTick();
}

void StandardContextServices::releaseStack(ToolStack& stack)
{
    // The contents go while the host is still held, then the references are dropped. The null test
    // lets an empty or already released stack come here again, as can happen on the failure path
    // of createToolStacks.
    if (stack.host)
        (void)releaseNavigationHostContents(stack.host.get());
    stack.host.reset();
    stack.spareList.reset();
}

HRESULT StandardContextServices::createSfmPipeline(IPropertySet* settings, ICoordinateSystemTable* coordinateSystems,
                                                   IControlPointStore* controlPoints, IDiskCache* diskCache,
                                                   ISensorDatabase* sensorDatabase, IMetadataCache* metadataCache,
                                                   ISfmPipeline** out)
{
    return vm::createSfmPipeline(out, settings, coordinateSystems, controlPoints, diskCache, sensorDatabase,
                                 metadataCache);
}

} // namespace vm
