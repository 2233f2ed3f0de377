#include "applications/app/context/application_context.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/context/setting_texts.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/document/component/component.h"

#include <iterator>
#include <new>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kInitFailedMessage = 7524;

// Takes `context` out of the process-wide registration when it is the one
// registered there.
void unregisterContext(IApplicationContext* context)
{
    Holder<IApplicationContext> registered;
    if (SUCCEEDED(getApplicationContext(registered.put())) && registered.get() == context)
        registerApplicationContext(nullptr);
}

} // namespace

// ---------------------------------------------------------------------------
// Stand-ins and the memory log.

HRESULT MemoryContextLog::appendLine(const char16_t* line)
{
    return answerOutOfMemory([&] {
        std::u16string text(line ? line : u"");
        std::u16string copy = text;
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.reserve(lines_.size() + 1);
        fileLines_.push_back(std::move(copy));
        lines_.push_back(std::move(text));
        return S_OK;
    });
}

HRESULT MemoryContextLog::appendLineToFile(const char16_t* line)
{
    return answerOutOfMemory([&] {
        std::u16string text(line ? line : u"");
        std::lock_guard<std::mutex> lock(mutex_);
        fileLines_.push_back(std::move(text));
        return S_OK;
    });
}

HRESULT MemoryContextLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    return S_OK;
}

std::vector<std::u16string> MemoryContextLog::lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

HRESULT DataStoreService::openDiskCache(IPropertySet*, IDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IMemoryDiskCache> cache;
    VM_RETURN_IF_FAILED(createMemoryDiskCache(cache.put()));
    *out = cache.detach();
    return S_OK;
}

HRESULT SceneService::createRenderScene(IRenderScene** out) { return vm::createRenderScene(out); }

ContextServices ApplicationContext::withStandIns(ContextServices given, StandInServices& standIns)
{
    ContextServices standIn = ContextServices::of(standIns);
    ContextServices services = given;
    const auto pick = [](auto*& slot, auto* fallback) {
        if (!slot)
            slot = fallback;
    };
    pick(services.settings, standIn.settings);
    pick(services.dataStores, standIn.dataStores);
    pick(services.maps, standIn.maps);
    pick(services.scene, standIn.scene);
    pick(services.toolStacks, standIn.toolStacks);
    pick(services.progress, standIn.progress);
    pick(services.project, standIn.project);
    pick(services.alignment, standIn.alignment);
    pick(services.shell, standIn.shell);
    pick(services.online, standIn.online);
    return services;
}

// ---------------------------------------------------------------------------
// Object, creation and lifetime.

ApplicationContext::ApplicationContext(const Options& options)
    : ui_(options.ui ? options.ui : &defaultUi_), log_(options.log ? options.log : &defaultLog_),
      clock_(options.clock ? options.clock : &systemTimerClock()),
      sound_(options.sound ? options.sound : &defaultSound_),
      services_(withStandIns(options.services, standInServices_)), timers_(timerTarget_, *clock_)
{
    quitOnError_ = options.quitOnError;
    sectionsIdentity_.owner = this;
    queuesIdentity_.owner = this;
    workers_[0].name = u"processing";
    workers_[1].name = u"background";
    for (int i = 0; i < 2; ++i) {
        workers_[i].owner = this;
        workers_[i].other = &workers_[1 - i];
    }
}

ApplicationContext::~ApplicationContext()
{
    // A context whose start-up failed half-way still has its threads.
    stopWorkerThreads();
    releaseWorkerQueues();
    timers_.dropAll();
    for (Worker& worker : workers_) {
        destroyEvent(worker.wake);
        worker.wake = nullptr;
    }
}

AppServices::AppServices(ApplicationContext* context)
{
    if (!context)
        return;
    queues.retain(context);
    events.retain(context);
    settings.retain(context);
    project.retain(context);
    stores.retain(context);
    components.retain(context);
    views.retain(context);
    shell.retain(context);
    selection.retain(context);
    widening.retain(context);
}

HRESULT ApplicationContext::QueryInterface(const IID& iid, void** out)
{
    if (out && (iid == IProcessingSections::IID_ || iid == ITaskQueues::IID_)) {
        IUnknown* identity = iid == ITaskQueues::IID_ ? static_cast<IUnknown*>(&queuesIdentity_)
                                                      : static_cast<IUnknown*>(&sectionsIdentity_);
        AddRef();
        *out = identity;
        return S_OK;
    }
    if (iid == IComponentList::IID_) {
        if (!out)
            return S_OK;
        auto* list = static_cast<IComponentList*>(static_cast<IComponentStore*>(this));
        list->AddRef();
        *out = list;
        return S_OK;
    }
    return ApplicationContextBase::QueryInterface(iid, out);
}

std::int32_t ApplicationContext::getModelDisplayOption(std::uint32_t option)
{
    return option < 4 ? modelDisplayOptions_[option].load() : 0;
}

void ApplicationContext::setModelDisplayOption(std::uint32_t option, std::int32_t value)
{
    if (option < 4)
        modelDisplayOptions_[option].store(value);
}

HRESULT createApplicationContext(IApplicationContext** out, const ApplicationContext::Options& options)
{
    // Checked before anything starts: a context started and then let go
    // without its shutdown would keep its threads and its registration.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* context = new (std::nothrow) ApplicationContext(options);
    if (!context)
        return E_OUTOFMEMORY;
    Holder<IApplicationContext> holder(static_cast<IApplicationContext*>(context));
    VM_RETURN_IF_FAILED(context->initApplicationContext());
    *out = holder.detach();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown.

HRESULT ApplicationContext::initApplicationContext()
{
    bool expected = false;
    if (!initStarted_.compare_exchange_strong(expected, true))
        return E_UNEXPECTED;

    HRESULT storesResult = S_OK;
    userSettingsReset_ = services_.settings->resetRequested();
    if (!userSettingsReset_) {
        if (SUCCEEDED(services_.settings->loadUserSettings(userSettings_.put())) && userSettings_)
            userSettingsLoaded_ = true;
        if (FAILED(services_.settings->loadSharedSettings(sharedSettings_.put())))
            sharedSettings_.reset();
    }
    if (!userSettings_) {
        userSettingsLoaded_ = false;
        storesResult = createPropertySet(userSettings_.put());
    }
    if (!sharedSettings_) {
        const HRESULT hr = createPropertySet(sharedSettings_.put());
        if (SUCCEEDED(storesResult))
            storesResult = hr;
    }
    HRESULT hr = userSettings_ ? services_.settings->fillDefaults(userSettings_.get()) : S_OK;
    if (SUCCEEDED(hr))
        hr = storesResult;
    if (SUCCEEDED(hr)) {
        logCreated_ = true;
        hr = initSteps();
    }
    if (FAILED(hr)) {
        const auto code = static_cast<std::uint32_t>(hr);
        const MessageArgument argument{"result", static_cast<std::uint32_t>(TemplateValueType::UInt32), &code};
        // The message's text as it stands in the resources, for builds
        // whose string table does not carry it yet.
        if (writeLogMessage(kInitFailedMessage, 1, &argument) == E_FAIL)
            writeLogLine(u"The application initialization failed with code 0x%x", code);
        // The registration holds a reference: left in place it would keep
        // the failed object alive for good.
        unregisterContext(this);
        stopWorkerThreads();
        releaseWorkerQueues();
        // The holders and the scene hold the context through its sinks.
        releaseMembers();
        return hr;
    }
    running_.store(true);
    log_->setOwner(static_cast<ContextLogOwner*>(this));
    return S_OK;
}

HRESULT ApplicationContext::initSteps()
{
    VM_RETURN_IF_FAILED(registerApplicationContext(this));
    VM_RETURN_IF_FAILED(services_.dataStores->openDiskCache(userSettings_.get(), diskCache_.put()));
    if (!diskCache_)
        return E_FAIL;
    if (userSettingsLoaded_)
        (void)services_.settings->migrateSettings(userSettings_.get());
    // Members that may be missing: the program runs without them.
    if (FAILED(services_.dataStores->openSensorDatabase(sensorDatabase_.put())))
        sensorDatabase_.reset();
    if (FAILED(services_.dataStores->openLocalisationCatalogue(localisationCatalogue_.put())))
        localisationCatalogue_.reset();
    if (FAILED(services_.dataStores->openMetadataCache(metadataCache_.put())))
        metadataCache_.reset();
    VM_RETURN_IF_FAILED(services_.maps->createMapProviderList(userSettings_->GetInt32(u"mapProviderSelectionIndex", 0),
                                                              this, this, mapProviders_.put()));
    VM_RETURN_IF_FAILED(startTileService());
    VM_RETURN_IF_FAILED(services_.project->createProjectDocumentListener(tileService_.get(), documentListener_.put()));
    if (documentListener_)
        VM_RETURN_IF_FAILED(addAppEventListener(documentListener_.get()));
    {
        Holder<IDocumentRoot> root;
        Holder<IControlPointStore> controlPoints;
        VM_RETURN_IF_FAILED(createDocumentRoot(root.put(), controlPoints.put()));
        documentRoot_ = root;
        controlPointStore_ = controlPoints;
    }
    // The front end that does nothing until a project starts.
    VM_RETURN_IF_FAILED(createNullSfmPipeline(sfmPipeline_.put()));
    VM_RETURN_IF_FAILED(
        services_.progress->createProgressTracker(static_cast<ProgressHost*>(this), progressTracker_.put()));
    VM_RETURN_IF_FAILED(createEntityTypeRegistry(entityTypes_.put()));
    // The document kinds first: the services register the names and may
    // put factories of their own in their place.
    VM_RETURN_IF_FAILED(registerDocumentFactories(entityTypes_.get(), &modelHost_, &orthoHost_));
    VM_RETURN_IF_FAILED(services_.project->registerEntityKinds(entityTypes_.get()));
    VM_RETURN_IF_FAILED(startWorkerThreads());
    VM_RETURN_IF_FAILED(timers_.createLock());
    VM_RETURN_IF_FAILED(createObjectCache(objectCache_.put()));
    VM_RETURN_IF_FAILED(services_.shell->createStatusWindow(statusWindow_.put()));
    VM_RETURN_IF_FAILED(setupScene());
    VM_RETURN_IF_FAILED(services_.dataStores->createCoordinateSystems(userSettings_.get(), coordinateSystems_.put(),
                                                                      workCoordinateSystem_.put()));
    VM_RETURN_IF_FAILED(services_.scene->createRenderer(renderScene_.get(), renderer_.put()));
    // Without label glyphs the scene draws its labels' lines and markers
    // alone.
    if (renderer_ && FAILED(services_.scene->createLabelGlyphs(renderer_.get(), labelGlyphs_.put())))
        labelGlyphs_.reset();
    VM_RETURN_IF_FAILED(createSelectionHolder(selectionHolder_.put()));
    VM_RETURN_IF_FAILED(selectionHolder_->AddListener(static_cast<ContextSelectionSink*>(this)));
    VM_RETURN_IF_FAILED(createHighlightHolder(highlightHolder_.put()));
    VM_RETURN_IF_FAILED(highlightHolder_->AddListener(static_cast<ContextHighlightSink*>(this)));
    VM_RETURN_IF_FAILED(services_.scene->createPivot(selectionHolder_.get(), pivot_.put()));
    VM_RETURN_IF_FAILED(services_.shell->createServiceRegistry(serviceRegistry_.put()));
    VM_RETURN_IF_FAILED(services_.shell->createNotificationCenter(notificationCenter_.put()));
    VM_RETURN_IF_FAILED(createImageViewRegistry(imageViewRegistry_.put()));
    VM_RETURN_IF_FAILED(services_.online->registerOnlineServices(this, onlineServices_));
    VM_RETURN_IF_FAILED(services_.toolStacks->createToolStacks(userSettings_.get(), selectionHolder_.get(),
                                                               pivot_.get(), toolStackHosts_[0].put(),
                                                               toolStackHosts_[1].put(), toolHost_.put()));
    return S_OK;
}

HRESULT ApplicationContext::startTileService()
{
    // The main queue before its first poster: the loader answers there.
    VM_RETURN_IF_FAILED(createTaskExecutor(mainQueue_.put()));
    VM_RETURN_IF_FAILED((createObject<ContextOrthoLayers, ContextOrthoLayers>(
        orthoLayers_.put(), [this](const GUID& id, IOrthoProjection** out) -> HRESULT {
            // Held across the search: the documents stay in their entries.
            std::lock_guard<CriticalSection> lock(componentLock_);
            return services_.project->findOrthoProjection(static_cast<IComponentStore*>(this), id, out);
        })));
    ViewImageLoaderSetup loader;
    loader.diskCache = diskCache_.get();
    loader.mapProviders = mapProviders_.get();
    mapTileProvider_ = createMapTileProvider(mapProviders_.get());
    loader.mapTiles = mapTileProvider_.get();
    loader.defaultQuality = userSettings_->GetInt32(u"DeepZoomDefaultQuality", -1);
    loader.topLevelQuality = userSettings_->GetInt32(u"DeepZoomTopLevelQuality", 100);
    loader.mainQueue = mainQueue_.get();
    loader.appQueues = static_cast<IAppQueues*>(this);
    loader.orthoLayers = orthoLayers_.get();
    loader.appEvents = static_cast<IAppEvents*>(this);
    return services_.maps->createTileService(loader, tileService_.put());
}

void ApplicationContext::stopTileService()
{
    if (tileService_)
        (void)tileService_->shutdownLoader();
    // After the loader's threads, the only callers of the resolver.
    if (orthoLayers_)
        orthoLayers_->detach();
    tileService_.reset();
    orthoLayers_.reset();
}

HRESULT ApplicationContext::setupScene()
{
    VM_RETURN_IF_FAILED(services_.scene->createRenderScene(renderScene_.put()));
    if (!renderScene_)
        return E_FAIL;
    return setupRenderScene(renderScene_.get(), static_cast<IChangeListener*>(this));
}

// What start-up made and shutdown lets go of, in the order shutdown does.
void ApplicationContext::releaseMembers()
{
    stopTileService();
    // Contents first: a member handed out earlier may outlive the context,
    // and must not keep what it held alive with it.
    if (entityTypes_)
        (void)entityTypes_->Clear();
    if (objectCache_)
        (void)objectCache_->Clear();
    // The renderer stops observing the scene and lets go of its GPU side
    // while the scene's nodes are still whole.
    labelGlyphs_.reset();
    if (renderer_)
        (void)renderer_->shutdown();
    if (renderScene_)
        (void)renderScene_->shutdown();
    for (Holder<INavigationHost>& host : toolStackHosts_)
        if (host)
            services_.toolStacks->releaseToolStackContents(host.get());
    highlightHolder_.reset();
    selectionHolder_.reset();
    highlightedSet_.reset();
    selectedSet_.reset();
    pivot_.reset();
    renderScene_.reset();
    renderer_.reset();
    mainQueue_.reset();
    toolStackHosts_[0].reset();
    toolHost_.reset();
    {
        std::shared_ptr<const ListenerArray> released;
        {
            std::lock_guard<std::mutex> lock(listenersLock_);
            released.swap(listeners_);
        }
    }
    documentListener_.reset();
    for (Holder<IUnknown>& tool : editorTools_)
        tool.reset();
    entityTypes_.reset();
    objectCache_.reset();
    toolStackHosts_[1].reset();
    serviceRegistry_.reset();
    statusWindow_.reset();
    coordinateSystems_.reset();
    workCoordinateSystem_.reset();
    log_->setOwner(nullptr);
    if (progressTracker_)
        services_.progress->detachProgressTracker(progressTracker_.get());
    progressTracker_.reset();
    sfmPipeline_.reset();
    controlPointStore_.reset();
    documentRoot_.reset();
    notificationCenter_.reset();
    imageViewRegistry_.reset();
    {
        std::vector<Holder<ICameraSelectionWidener>> wideners;
        {
            std::lock_guard<std::mutex> lock(widenersLock_);
            wideners.swap(wideners_);
        }
    }
    mapProviders_.reset();
    metadataCache_.reset();
    localisationCatalogue_.reset();
    sensorDatabase_.reset();
    (void)clearComponents();
    std::lock_guard<CriticalSection> lock(componentLock_);
    cachedComponent_.reset();
    cachedActiveItem_.reset();
}

HRESULT ApplicationContext::shutdownApplicationContext()
{
    // A worker thread cannot join itself.
    if (running_.load() && !isMainThread())
        return E_UNEXPECTED;
    if (!running_.exchange(false))
        return shutDown_.load() ? S_OK : E_UNEXPECTED;
    // A job waiting for the queues would keep the processing thread, which
    // the shutdown joins, waiting for a pump that no longer comes.
    wakeWaiters();
    broadcastAppEvent(kAppEventShuttingDown, nullptr);
    // Posting ends here: work handed in from now on would never run.
    shutDown_.store(true);
    // Pending work is dropped, not run: the quit command saves first. The
    // workers are told to stop before their queues are emptied, so a post
    // that races the shutdown is either dropped here or refused; a task
    // that is running finishes and nothing queued behind it starts.
    std::uint32_t dropped[2] = {0, 0};
    for (Worker& worker : workers_)
        worker.stopRequested.store(true);
    {
        ExclusiveLock lock(workerQueuesLock_);
        for (std::size_t i = 0; i < std::size(workers_); ++i)
            dropped[i] = dropPendingTasks(workers_[i].queue.load());
    }
    stopWorkerThreads();
    // The loader's threads post their answers to the main queue until
    // they stop; joined here, what they left behind is dropped with the
    // rest. The posting already ended with the flag above.
    stopTileService();
    // After the workers, which may have posted here until they ended.
    const std::uint32_t droppedMain = dropPendingTasks(mainQueue_.get());
    for (std::size_t i = 0; i < std::size(workers_); ++i) {
        // What a running task queued on its own queue after the drop.
        dropped[i] += dropPendingTasks(workers_[i].queue.load());
        if (dropped[i])
            writeLogLine(u"Shutdown dropped %u pending tasks of the %s queue", dropped[i], workers_[i].name);
    }
    if (droppedMain)
        writeLogLine(u"Shutdown dropped %u pending tasks of the main queue", droppedMain);
    releaseWorkerQueues();
    if (const std::uint32_t dropped = timers_.dropAll())
        writeLogLine(u"Shutdown dropped %u scheduled timers", dropped);

    if (diskCache_) {
        const bool clear = userSettings_ && userSettings_->GetBool(u"appAutoClearCache", false);
        (void)services_.dataStores->closeDiskCache(diskCache_.get(), clear);
    }
    diskCache_.reset();

    unregisterContext(this);

    // The holders and the scene hold the context through its sinks; this
    // ends the cycle.
    releaseMembers();
    return S_OK;
}

// ---------------------------------------------------------------------------
// Getters.

namespace {

template <class I>
HRESULT handOut(const Holder<I>& member, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!member)
        return E_FAIL;
    member->AddRef();
    *out = member.get();
    return S_OK;
}

// The providers hand these out as plain objects until the 3-D code defines
// their interfaces for callers.
template <class I>
HRESULT handOutAsUnknown(const Holder<I>& member, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!member)
        return E_FAIL;
    *out = Holder<I>(member).detach();
    return S_OK;
}

} // namespace

HRESULT ApplicationContext::getTaskExecutor(ITaskExecutor** out) { return handOut(mainQueue_, out); }
HRESULT ApplicationContext::getObjectCache(IObjectCache** out) { return handOut(objectCache_, out); }
HRESULT ApplicationContext::getEntityTypeRegistry(IEntityTypeRegistry** out) { return handOut(entityTypes_, out); }
HRESULT ApplicationContext::getApplicationSettings(IPropertySet** out)
{
    std::lock_guard<std::mutex> lock(userSettingsLock_);
    return handOut(userSettings_, out);
}
HRESULT ApplicationContext::GetSelectionHolder(ISelectionHolder** out) { return handOut(selectionHolder_, out); }
HRESULT ApplicationContext::getRenderer(IUnknown** out) { return handOutAsUnknown(renderer_, out); }
HRESULT ApplicationContext::getScene(IRenderScene** out) { return handOut(renderScene_, out); }
HRESULT ApplicationContext::getPivot(IUnknown** out) { return handOutAsUnknown(pivot_, out); }
HRESULT ApplicationContext::getControlPointStore(IControlPointStore** out) { return handOut(controlPointStore_, out); }
HRESULT ApplicationContext::GetHighlightHolder(IHighlightHolder** out) { return handOut(highlightHolder_, out); }

std::uint32_t ApplicationContext::getMainThreadId() { return static_cast<std::uint32_t>(mainThread_.load()); }

} // namespace vm
