#include "applications/app/services/standard_context_services.h"

#include "applications/app/context/ui_services.h"
#include "applications/app/folders/app_folders.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/project_document_listener.h"
#include "applications/imaging/input/metadata_cache.h"
#include "platform/registry.h"

namespace vm {

namespace {

// Hands out a member made under one of its interfaces as IUnknown.
template <class I>
HRESULT handOut(Holder<I>& member, IUnknown** out)
{
    *out = member.detach();
    return S_OK;
}

// Makes a member by `make` (which fills an out pointer of interface I) and
// hands it out as IUnknown.
template <class I, class Make>
HRESULT makeMember(IUnknown** out, Make make)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<I> member;
    VM_RETURN_IF_FAILED(make(member.put()));
    return handOut(member, out);
}

} // namespace

StandardContextServices::StandardContextServices(UiServices* ui, ContextLog* log) : ui_(ui), log_(log) {}

HRESULT StandardContextServices::openDiskCache(IPropertySet* settings, IDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CacheLocationRequest request;
    request.settings = settings;
    request.projectPath = projectFolder_.c_str();
    request.ui = ui_;
    request.log = log_;
    // Absent or negative: the program's first run, when a fast drive is
    // proposed for the cache.
    request.filteringButtonState = readAppRegistrySubkeyInt(nullptr, u"filteringButtonState");
    VM_RETURN_IF_FAILED(openConfiguredDiskCache(request, out));
    openCache_ = *out;
    return S_OK;
}

HRESULT StandardContextServices::closeDiskCache(IDiskCache* cache, bool clearAfterwards)
{
    if (cache == openCache_)
        openCache_ = nullptr;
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

HRESULT StandardContextServices::openSensorDatabase(IUnknown** out)
{
    return makeMember<ISensorDatabase>(out, [](ISensorDatabase** made) { return vm::openSensorDatabase(made); });
}

HRESULT StandardContextServices::openLocalisationCatalogue(IUnknown** out)
{
    return makeMember<ILanguageList>(out, [](ILanguageList** made) { return vm::openLocalisationCatalogue(made); });
}

HRESULT StandardContextServices::openMetadataCache(IUnknown** out)
{
    return makeMember<IMetadataCache>(out, [](IMetadataCache** made) { return createMetadataCache(made); });
}

HRESULT StandardContextServices::clearMetadataCache(IUnknown* cache)
{
    IMetadataCache* metadata = borrowInterface<IMetadataCache>(cache);
    return metadata ? metadata->clearMetadataCache() : S_OK;
}

HRESULT StandardContextServices::createMapProviderList(std::int32_t selectionIndex, IUnknown** out)
{
    return makeMember<IMapProviderList>(
        out, [selectionIndex](IMapProviderList** made) { return vm::createMapProviderList(made, selectionIndex); });
}

HRESULT StandardContextServices::createProjectDocumentListener(IUnknown* tileService, IAppEventListener** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return vm::createProjectDocumentListener(out, tileService);
}

HRESULT StandardContextServices::createProgressTracker(IAppEventListener* receiver, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IProgressReportCallback> callback;
    VM_RETURN_IF_FAILED(vm::createProgressTracker(callback.put()));
    // The factory makes a ProgressTracker; its report interface is one of
    // the tracker's bases.
    tracker_ = static_cast<ProgressTracker*>(callback.get());
    tracker_->setEventReceiver(receiver);
    return handOut(callback, out);
}

void StandardContextServices::detachProgressTracker(IUnknown* tracker)
{
    if (!tracker_ ||
        borrowInterface<IProgressReportCallback>(tracker) != static_cast<IProgressReportCallback*>(tracker_))
        return;
    tracker_->setEventReceiver(nullptr);
    tracker_ = nullptr;
}

bool StandardContextServices::gpuHeavySectionOpen()
{
    return tracker_ && tracker_->hasOpenStage(&isGpuHeavyProcess);
}

HRESULT StandardContextServices::createNotificationCenter(IUnknown** out)
{
    return makeMember<INotificationCenter>(
        out, [](INotificationCenter** made) { return vm::createNotificationCenter(made); });
}

HRESULT StandardContextServices::createToolStacks(IPropertySet* userSettings, ISelectionHolder* selection,
                                                  IUnknown** sceneHost, IUnknown** viewHost, IUnknown** toolHost)
{
    if (!sceneHost || !viewHost || !toolHost)
        return E_POINTER;
    *sceneHost = *viewHost = *toolHost = nullptr;
    HRESULT hr = buildStartupToolStacks(navigationHandlers_, userSettings, selection, &sceneStack_, &viewStack_,
                                        toolHost);
    if (FAILED(hr)) {
        releaseToolStackContents(sceneStack_.host.get());
        releaseToolStackContents(viewStack_.host.get());
        return hr;
    }
    *sceneHost = Holder<IUnknown>(sceneStack_.host).detach();
    *viewHost = Holder<IUnknown>(viewStack_.host).detach();
    return S_OK;
}

void StandardContextServices::releaseToolStackContents(IUnknown* navigationHost)
{
    if (!navigationHost)
        return;
    (void)releaseNavigationHostContents(navigationHost);
    for (ToolStack* stack : {&sceneStack_, &viewStack_}) {
        if (stack->host.get() == navigationHost) {
            stack->host.reset();
            stack->spareList.reset();
        }
    }
}

} // namespace vm
