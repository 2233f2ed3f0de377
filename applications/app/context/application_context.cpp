#include "applications/app/context/application_context.h"

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/out_of_memory.h"
#include "applications/app/context/shell_tasks.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/app/settings/settings_store.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/document/component/component.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "platform/wide_format.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <iterator>
#include <new>
#include <thread>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kWorkerIdleWaitMs = 10000;
constexpr std::uint32_t kInitFailedMessage = 7524;
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);

bool textsEqual(IString* a, IString* b)
{
    const char16_t* ca = nullptr;
    const char16_t* cb = nullptr;
    std::uint64_t na = 0;
    std::uint64_t nb = 0;
    if (a && FAILED(a->GetBuffer(&ca, &na)))
        na = 0;
    if (b && FAILED(b->GetBuffer(&cb, &nb)))
        nb = 0;
    if (na != nb)
        return false;
    for (std::uint64_t i = 0; i < na; ++i)
        if (ca[i] != cb[i])
            return false;
    return true;
}

bool valuesEqual(const PropertyValue& a, const PropertyValue& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case PropertyValueType::Text:
        return textsEqual(a.text.get(), b.text.get());
    case PropertyValueType::Double:
        return a.real() == b.real();
    case PropertyValueType::Void:
        return true;
    default:
        return a.uint32() == b.uint32();
    }
}

// The keys of `from` that `other` lacks or holds with another value, in
// the walk order of `from`.
HRESULT collectDifferences(IPropertySet* from, IPropertySet* other, bool lackingOnly,
                           std::vector<std::u16string>& keys)
{
    Holder<IPropertySetEnumerator> walk;
    VM_RETURN_IF_FAILED(from->GetEnumerator(walk.put()));
    for (; !walk->IsDone(); walk->Next()) {
        const char16_t* key = walk->Key();
        PropertyValue* theirs = other->FindValue(key);
        if (!theirs || (!lackingOnly && !valuesEqual(*walk->Value(), *theirs)))
            keys.emplace_back(key);
    }
    return S_OK;
}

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

std::vector<std::u16string> MemoryContextLog::fileLines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fileLines_;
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

HRESULT SceneService::createRenderScene(IRenderScene** out) { return createRecordingRenderScene(out); }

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
    return services;
}

// ---------------------------------------------------------------------------
// Object, creation and lifetime.

ApplicationContext::ApplicationContext(const Options& options)
    : ui_(options.ui ? options.ui : &defaultUi_),
      log_(options.log ? options.log : &defaultLog_),
      clock_(options.clock ? options.clock : &systemTimerClock()),
      services_(withStandIns(options.services, standInServices_)),
      timers_(timerTarget_, *clock_)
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

HRESULT ApplicationContext::QueryInterface(const IID& iid, void** out)
{
    if (out && (iid == IProcessingSections::IID_ || iid == ITaskQueues::IID_)) {
        IUnknown* identity = iid == ITaskQueues::IID_ ? static_cast<IUnknown*>(&queuesIdentity_)
                                                      : static_cast<IUnknown*>(&sectionsIdentity_);
        AddRef();
        *out = identity;
        return S_OK;
    }
    return ApplicationContextBase::QueryInterface(iid, out);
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
    if (!services_.settings->resetRequested()) {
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
    // Laser-scan files open as their colour image wherever an image is opened.
    registerLaserScanImageOpener();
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
    VM_RETURN_IF_FAILED(services_.maps->createMapProviderList(
        userSettings_->GetInt32(u"mapProviderSelectionIndex", 0), mapProviders_.put()));
    VM_RETURN_IF_FAILED(services_.maps->createTileService(diskCache_.get(), mapProviders_.get(),
                                                          userSettings_->GetInt32(u"DeepZoomDefaultQuality", -1),
                                                          userSettings_->GetInt32(u"DeepZoomTopLevelQuality", 100),
                                                          tileService_.put()));
    VM_RETURN_IF_FAILED(
        services_.project->createProjectDocumentListener(tileService_.get(), documentListener_.put()));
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
    VM_RETURN_IF_FAILED(createSelectionHolder(selectionHolder_.put()));
    VM_RETURN_IF_FAILED(selectionHolder_->AddListener(static_cast<ContextSelectionSink*>(this)));
    VM_RETURN_IF_FAILED(createHighlightHolder(highlightHolder_.put()));
    VM_RETURN_IF_FAILED(highlightHolder_->AddListener(static_cast<ContextHighlightSink*>(this)));
    VM_RETURN_IF_FAILED(services_.scene->createPivot(selectionHolder_.get(), pivot_.put()));
    VM_RETURN_IF_FAILED(services_.shell->createServiceRegistry(serviceRegistry_.put()));
    VM_RETURN_IF_FAILED(services_.shell->createNotificationCenter(notificationCenter_.put()));
    VM_RETURN_IF_FAILED(services_.toolStacks->createToolStacks(userSettings_.get(), selectionHolder_.get(),
                                                               toolStackHosts_[0].put(), toolStackHosts_[1].put(),
                                                               toolHost_.put()));
    return S_OK;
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
    tileService_.reset();
    // Contents first: a member handed out earlier may outlive the context,
    // and must not keep what it held alive with it.
    if (entityTypes_)
        (void)entityTypes_->Clear();
    if (objectCache_)
        (void)objectCache_->Clear();
    if (renderScene_)
        (void)renderScene_->releaseContents();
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
    tileService_.reset();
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
// Worker threads.

HRESULT ApplicationContext::startWorkerThreads()
{
    for (Worker& worker : workers_) {
        worker.startStop.store(1);
        worker.stopRequested.store(false);
    }
    for (Worker& worker : workers_)
        VM_RETURN_IF_FAILED(createEvent(false, false, &worker.wake));
    for (Worker& worker : workers_) {
        worker.alive.store(true);
        if (FAILED(worker.thread.start(&ApplicationContext::workerMain, &worker, 0))) {
            worker.alive.store(false);
            return E_FAIL;
        }
    }
    for (Worker& worker : workers_) {
        while (worker.startStop.load() != 0 && worker.alive.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Worker& worker : workers_)
        if (!worker.alive.load())
            return E_FAIL;
    VM_RETURN_IF_FAILED(createTaskExecutor(mainQueue_.put()));
    mainThread_.store(currentThreadId());
    return S_OK;
}

std::uint32_t ApplicationContext::workerMain(void* argument)
{
    Worker& worker = *static_cast<Worker*>(argument);
    ITaskExecutor* queue = nullptr;
    if (FAILED(createTaskExecutor(&queue)) || !queue) {
        worker.alive.store(false);
        return 1;
    }
    worker.queue.store(queue);
    worker.startStop.store(0);
    while (!worker.stopRequested.load()) {
        queue->RunPending();
        waitForEvent(worker.wake, kWorkerIdleWaitMs);
    }
    // A processing task may still be using what the background queue
    // offers, and the other way round; the main queue is not waited for,
    // as the stop itself comes from the user-interface thread.
    for (;;) {
        ITaskExecutor* other = worker.other->queue.load();
        if (!(other && other->IsBusy(false)))
            break;
        std::this_thread::sleep_for(kStopPollInterval);
    }
    // The queue itself is released by the context once both threads are
    // joined: the other thread may still be reading it.
    worker.alive.store(false);
    return 0;
}

HRESULT ApplicationContext::stopWorkerThreads()
{
    for (Worker& worker : workers_) {
        worker.startStop.store(1);
        worker.stopRequested.store(true);
        if (worker.wake)
            worker.wake->set();
    }
    for (Worker& worker : workers_)
        if (worker.thread.isStarted())
            worker.thread.join();
    return S_OK;
}

void ApplicationContext::releaseWorkerQueues()
{
    ExclusiveLock lock(workerQueuesLock_);
    for (Worker& worker : workers_) {
        if (ITaskExecutor* queue = worker.queue.exchange(nullptr))
            queue->Release();
    }
}

// ---------------------------------------------------------------------------
// Posting, timers and the pump.

HRESULT ApplicationContext::postToWorker(Worker& worker, ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    if (shutDown_.load())
        return E_UNEXPECTED;
    SharedLock lock(workerQueuesLock_);
    ITaskExecutor* queue = worker.queue.load();
    if (!queue || worker.stopRequested.load())
        return E_UNEXPECTED;
    const HRESULT hr = queue->Submit(task);
    if (SUCCEEDED(hr))
        worker.wake->set();
    return hr;
}

HRESULT ApplicationContext::postProcessingTask(ITask* task) { return postToWorker(workers_[0], task); }

HRESULT ApplicationContext::postBackgroundTask(ITask* task) { return postToWorker(workers_[1], task); }

HRESULT ApplicationContext::postMainTask(ITask* task)
{
    if (!task)
        return E_INVALIDARG;
    if (shutDown_.load() || !mainQueue_)
        return E_UNEXPECTED;
    return mainQueue_->Submit(task);
}

HRESULT ApplicationContext::postTask(std::uint32_t queueType, ITask* task)
{
    switch (queueType) {
    case kMainQueue:
        return postMainTask(task);
    case kProcessingQueue:
        return postProcessingTask(task);
    case kBackgroundQueue:
        return postBackgroundTask(task);
    default:
        return E_UNEXPECTED;
    }
}

bool ApplicationContext::isProcessingQueueBusy(bool ignoreCoalescing)
{
    SharedLock lock(workerQueuesLock_);
    ITaskExecutor* queue = workers_[0].queue.load();
    return queue && queue->IsBusy(ignoreCoalescing);
}

HRESULT ApplicationContext::scheduleTimer(double delaySeconds, std::uint32_t queueType, ITask* task)
{
    std::int64_t now = 0;
    if (FAILED(clock_->calendarSeconds(&now)))
        return E_UNEXPECTED;
    // NaN and negative delays count as none; huge ones are capped by the
    // timer queue.
    double whole = std::trunc(delaySeconds);
    if (!(whole > 0))
        whole = 0;
    if (whole > 1e12)
        whole = 1e12;
    return scheduleTimerAt(now + static_cast<std::int64_t>(whole), queueType, task);
}

HRESULT ApplicationContext::scheduleMainTaskAt(std::int64_t dueSeconds, ITask* task)
{
    return scheduleTimerAt(dueSeconds, kMainQueue, task);
}

HRESULT ApplicationContext::scheduleTimerAt(std::int64_t dueSeconds, std::uint32_t queueType, ITask* task)
{
    if (shutDown_.load())
        return E_UNEXPECTED;
    return timers_.scheduleTimerAt(dueSeconds, queueType, task);
}

HRESULT ApplicationContext::fireDueTimers() { return timers_.fireDueTimers(); }

bool ApplicationContext::isMainThread()
{
    const std::uint64_t main = mainThread_.load();
    return main != 0 && main == currentThreadId();
}

HRESULT ApplicationContext::pumpApplication()
{
    if (!running_.load() || !isMainThread())
        return E_UNEXPECTED;
    (void)timers_.fireDueTimers();
    HRESULT result = S_OK;
    if (suspendCount_.load() == 0) {
        // A task may shut the context down and so drop the context's
        // reference to the queue that is running it.
        Holder<ITaskExecutor> queue = mainQueue_;
        result = queue->RunPending();
    }
    // A failed run leaves the scene's notifications for the next pump.
    if (SUCCEEDED(result) && renderScene_)
        result = renderScene_->deliverChanges();
    // The view's host first, then the scene's.
    for (std::size_t i = std::size(toolStackHosts_); i-- > 0;)
        if (toolStackHosts_[i])
            services_.toolStacks->tickNavigationHost(toolStackHosts_[i].get());
    if (running_.load())
        broadcastAppEvent(kAppEventPumpTick, nullptr);
    return result;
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

std::uint32_t ApplicationContext::getMainThreadId()
{
    return static_cast<std::uint32_t>(mainThread_.load());
}

// ---------------------------------------------------------------------------
// Application events.

void ApplicationContext::broadcastAppEvent(std::uint32_t code, void* data)
{
    // A listener may register or remove listeners while it is called; the
    // broadcast goes to those registered when it began.
    std::shared_ptr<const ListenerArray> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersLock_);
        listeners = listeners_;
    }
    if (listeners)
        for (auto it = listeners->rbegin(); it != listeners->rend(); ++it)
            (void)(*it)->onAppEvent(code, data);
    // The notification centre hears every event, with or without a window.
    if (notificationCenter_) {
        Holder<IAppEventListener> centre;
        if (SUCCEEDED(notificationCenter_->QueryInterface(IAppEventListener::IID_,
                                                          reinterpret_cast<void**>(centre.put()))))
            (void)centre->onAppEvent(code, data);
    }
    if (!ui_->hasMainWindow())
        return;
    if (code == kAppEventHintsReset)
        ui_->deliverHintsReset(code, data);
    else
        ui_->deliverToMainWindow(code, data);
}

HRESULT ApplicationContext::addAppEventListener(IAppEventListener* listener)
{
    if (!listener)
        return E_INVALIDARG;
    // Released outside the lock: the array a broadcast still uses stays.
    std::shared_ptr<const ListenerArray> previous;
    return answerOutOfMemory([&] {
        std::lock_guard<std::mutex> lock(listenersLock_);
        auto next = listeners_ ? std::make_shared<ListenerArray>(*listeners_) : std::make_shared<ListenerArray>();
        next->emplace_back(listener);
        previous = std::exchange(listeners_, std::move(next));
        return S_OK;
    });
}

HRESULT ApplicationContext::removeAppEventListener(IAppEventListener* listener)
{
    // Released outside the lock: a last release may broadcast.
    std::shared_ptr<const ListenerArray> previous;
    return answerOutOfMemory([&] {
        std::lock_guard<std::mutex> lock(listenersLock_);
        if (!listeners_)
            return E_FAIL;
        for (auto it = listeners_->begin(); it != listeners_->end(); ++it) {
            if (it->get() == listener) {
                auto next = std::make_shared<ListenerArray>();
                next->reserve(listeners_->size() - 1);
                next->insert(next->end(), listeners_->begin(), it);
                next->insert(next->end(), it + 1, listeners_->end());
                previous = std::exchange(listeners_, std::move(next));
                return S_OK;
            }
        }
        return E_FAIL;
    });
}

namespace {

// The process kinds that need the graphics card, as inclusive ranges.
struct ProcessKindRange {
    std::uint32_t first;
    std::uint32_t last;
};

constexpr ProcessKindRange kGpuHeavyProcessKinds[] = {
    {5, 5},   {7, 8},   {10, 12}, {15, 16},           {21, 22},           {24, 24},
    {0x5050, 0x5055},   {0x50FF, 0x50FF},   {0x5101, 0x5106}, {0x10001, 0x10002}, {0x10006, 0x10006},
};

// The GPU-heavy kinds after which the scene goes back to the automatic
// render mode rather than to the mode it had.
constexpr ProcessKindRange kProcessKindsEndingInAutomaticMode[] = {
    {7, 8}, {0x5050, 0x5052}, {0x50FF, 0x50FF}, {0x5106, 0x5106},
};

template <std::size_t N>
bool kindIn(const ProcessKindRange (&ranges)[N], std::uint32_t kind)
{
    for (const ProcessKindRange& range : ranges)
        if (kind >= range.first && kind <= range.last)
            return true;
    return false;
}

} // namespace

bool isGpuHeavyProcess(std::uint32_t kind) { return kindIn(kGpuHeavyProcessKinds, kind); }

void ApplicationContext::beginGpuHeavyProcess(std::uint32_t kind)
{
    if (!isGpuHeavyProcess(kind))
        return;
    std::lock_guard<std::recursive_mutex> lock(renderModeLock_);
    if (gpuProcesses_ == 0) {
        savedRenderMode_ = services_.scene->currentRenderMode();
        restoreRenderMode_ = savedRenderMode_;
        if (savedRenderMode_ != SceneService::kRenderModeVertices) {
            (void)services_.scene->submitRenderMode(SceneService::kRenderModeVertices);
            (void)services_.shell->notifyUser(u"Render Mode Changed",
                                              u"Render mode has been switched to 'Vertices', to release GPU "
                                              u"resources and to speed up calculations.");
        }
        services_.project->processingBegins();
    }
    if (kindIn(kProcessKindsEndingInAutomaticMode, kind))
        restoreRenderMode_ = SceneService::kRenderModeAutomatic;
    ++gpuProcesses_;
}

void ApplicationContext::endGpuHeavyProcess()
{
    std::lock_guard<std::recursive_mutex> lock(renderModeLock_);
    if (gpuProcesses_ == 0 || services_.progress->gpuHeavySectionOpen())
        return;
    if (restoreRenderMode_ != SceneService::kRenderModeVertices)
        (void)services_.scene->submitRenderMode(restoreRenderMode_);
    gpuProcesses_ = 0;
}

HRESULT ApplicationContext::dispatchAppEvent(std::uint32_t code, void* data)
{
    switch (code) {
    case kAppEventProcessingBegins:
        if (data)
            beginGpuHeavyProcess(static_cast<const std::uint32_t*>(data)[0]);
        break;
    case kAppEventProcessingEnds:
        if (data)
            endGpuHeavyProcess();
        break;
    case kAppEventSettingChanged:
        if (data)
            (void)services_.settings->onSettingChanged(*static_cast<SettingChange*>(data));
        break;
    case kAppEventComponentCacheInvalid: {
        std::lock_guard<CriticalSection> lock(componentLock_);
        cachedComponent_.reset();
        cachedComponentInputsLooked_ = false;
        break;
    }
    case kAppEventRowQuery:
        if (data)
            (void)services_.shell->answerRowQuery(data);
        break;
    case kAppEventComponentFinished:
        if (data)
            (void)addFinishedComponent(static_cast<const std::uint32_t*>(data)[0]);
        break;
    case kAppEventDefaultValueAsked:
        if (data) {
            auto* query = static_cast<DefaultValueQuery*>(data);
            const bool found =
                query->value && SUCCEEDED(services_.settings->lookupDefault(userSettings(), query->key, query->value));
            query->found = found ? 1 : 0;
        }
        break;
    default:
        break;
    }
    broadcastAppEvent(code, data);
    return ui_->hasMainWindow() ? S_OK : S_FALSE;
}

HRESULT ApplicationContext::addFinishedComponent(std::uint32_t runIndex)
{
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services_.alignment->createFinishedComponent(sfmPipeline_.get(), runIndex, entry.put()));
    if (!entry)
        return E_FAIL;
    Holder<ApplicationContext> self(this);
    VM_RETURN_IF_FAILED(postMainCall(*this, [self, entry]() { return self->addComponent(entry.get(), -1); }));
    VM_RETURN_IF_FAILED(services_.scene->postSelectScene(entry.get()));
    (void)markProjectModified(true);
    return S_OK;
}

HRESULT ApplicationContext::onChanged(IUnknown* source)
{
    Holder<ISceneNodeKind> node;
    GUID kind{};
    if (!source || FAILED(source->QueryInterface(ISceneNodeKind::IID_, reinterpret_cast<void**>(node.put()))) ||
        FAILED(node->getNodeKind(&kind)) || !(kind == kPivotNodeKind))
        return S_OK;
    broadcastAppEvent(kAppEventPivotChanged, nullptr);
    return ui_->hasMainWindow() ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------
// Settings.

HRESULT ApplicationContext::announceSetting(IPropertySet* store, const char16_t* key)
{
    SettingChange change{store, key};
    return dispatchAppEvent(kAppEventSettingChanged, &change);
}

// Keys are joined in a string of their own length: a fixed buffer would
// cut long prefixes or names into another key.
HRESULT ApplicationContext::setSettingText(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                                           const char16_t* text)
{
    if (!store || !prefix || !name)
        return E_INVALIDARG;
    // A text the store could not read back at the next start is refused.
    VM_RETURN_IF_FAILED(checkSettingTextLength(text));
    return answerOutOfMemory([&] {
        const std::u16string key = std::u16string(prefix) + name;
        VM_RETURN_IF_FAILED(checkSettingTextLength(key.c_str()));
        VM_RETURN_IF_FAILED(store->SetString(key.c_str(), text));
        return announceSetting(store, key.c_str());
    });
}

HRESULT ApplicationContext::setSettingInt(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                                          std::int32_t value)
{
    if (!store || !prefix || !name)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const std::u16string key = std::u16string(prefix) + name;
        VM_RETURN_IF_FAILED(checkSettingTextLength(key.c_str()));
        VM_RETURN_IF_FAILED(store->SetInt32(key.c_str(), value));
        return announceSetting(store, key.c_str());
    });
}

HRESULT ApplicationContext::setSettingTypeText(IPropertySet* store, const char16_t* prefix, const char16_t* text)
{
    return setSettingText(store, prefix, u"Type", text);
}

HRESULT ApplicationContext::setSettingNarrowText(IPropertySet* store, const char16_t* prefix, const char* text)
{
    if (!store || !prefix)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkSettingNarrowTextLength(text));
    VM_RETURN_IF_FAILED(checkSettingTextLength(prefix));
    VM_RETURN_IF_FAILED(store->SetStringA(prefix, text));
    return announceSetting(store, prefix);
}

HRESULT ApplicationContext::replaceUserSettings(IPropertySet* replacement)
{
    if (!replacement)
        return E_INVALIDARG;
    if (!running_.load())
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(services_.settings->fillDefaults(replacement));
    VM_RETURN_IF_FAILED(services_.settings->migrateSettings(replacement));
    return answerOutOfMemory([&] {
        std::vector<std::u16string> changed;
        Holder<IPropertySet> current = userSettings_;
        VM_RETURN_IF_FAILED(collectDifferences(replacement, current.get(), false, changed));
        VM_RETURN_IF_FAILED(collectDifferences(current.get(), replacement, true, changed));

        // The store is replaced whether or not a window shows it, and only
        // then announced, so panels never switch to a store that is not
        // used. The retired list grows before anything changes.
        {
            std::lock_guard<std::mutex> lock(userSettingsLock_);
            retiredUserSettings_.reserve(retiredUserSettings_.size() + 1);
            retiredUserSettings_.push_back(current);
            userSettings_ = Holder<IPropertySet>(replacement);
        }
        SettingsReplacement record{current.get(), replacement};
        broadcastAppEvent(kAppEventUserSettingsReplaced, &record);
        for (const std::u16string& key : changed)
            VM_RETURN_IF_FAILED(postSettingChanged(this, replacement, key.c_str()));
        return S_OK;
    });
}

HRESULT ApplicationContext::showRestartMessage(std::uint32_t kind)
{
    // Style bits of the application's own notice boxes and the icon of the
    // standard error box.
    constexpr std::uint32_t kNoticeFlags = 0x8286;
    constexpr std::uint32_t kErrorIcon = 0x10;
    constexpr std::uint32_t kNoticeColour = 0xFFFFFF;
    constexpr std::uint32_t kCloseButtonText = 6022;
    struct Notice {
        std::uint32_t titleId;
        const char16_t* title;
        std::uint32_t textId;
        const char16_t* text;
        // 0 for a standard error box.
        std::uint32_t width;
    };
    static const Notice notices[] = {
        {6082, u"Application Restart Required", 6083,
         u"You need to restart the application to apply the settings\u2019 change. To restart the settings to "
         u"the default values, hold the shift key during the application start.",
         240},
        {6084, u"New Scene Start Required", 6085, u"You need to start a new scene to apply the settings\u2018 change.",
         200},
        {6086, u"Settings\u2018 Change", 6087,
         u"You need to restart the application or start a new scene to apply the settings\u2018 change. To "
         u"restart the settings to the default values, hold the shift key during the application start.",
         200},
        {0, nullptr, 0, nullptr, 0},
        {6001, u"Critical Error", 6088, u"Invalid alignment algorithm.", 0},
        {6001, u"Critical Error", 6089, u"Failed to initialize the alignment module. Please restart the application.",
         0},
    };
    if (kind >= std::size(notices))
        return E_INVALIDARG;
    const Notice& notice = notices[kind];
    if (!notice.title)
        return S_OK;
    StringHolder title;
    StringHolder text;
    const char16_t* titleText = loadLocalizedString(notice.titleId, title, notice.title);
    const char16_t* bodyText = loadLocalizedString(notice.textId, text, notice.text);
    if (notice.width == 0) {
        (void)ui_->showMessage(titleText, bodyText, kErrorIcon);
        return S_OK;
    }
    StringHolder button;
    const char16_t* buttonText = loadLocalizedString(kCloseButtonText, button, u"Close");
    (void)ui_->showNoticeBox(titleText, bodyText, buttonText, notice.width, kNoticeFlags, kNoticeColour);
    return S_OK;
}

HRESULT ApplicationContext::writeLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    StringHolder text;
    if (!formatMessageTemplate(id, count, arguments, text) || !text)
        return E_FAIL;
    const char16_t* chars = nullptr;
    std::uint64_t length = 0;
    if (FAILED(text->GetBuffer(&chars, &length)) || !chars)
        return E_FAIL;
    return answerOutOfMemory([&] { return log_->appendLine(std::u16string(chars, length).c_str()); });
}

HRESULT ApplicationContext::writeLogLine(const char16_t* format, ...)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    if (!format)
        return E_INVALIDARG;
    char16_t line[1025];
    va_list args;
    va_start(args, format);
    formatTextV(line, 1025, format, args);
    va_end(args);
    line[1024] = 0;
    return log_->appendLine(line);
}

HRESULT ApplicationContext::writeLogText(const char16_t* line)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    return log_->appendLine(line ? line : u"");
}

// ---------------------------------------------------------------------------
// The progress tracker's host, the log's owner and the queues of core code.

HRESULT ApplicationContext::getProgressSink(IProgressReportCallback** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!progressTracker_)
        return E_FAIL;
    return progressTracker_->QueryInterface(IProgressReportCallback::IID_, reinterpret_cast<void**>(out));
}

HRESULT ApplicationContext::appendProgressLineToFile(const char16_t* line)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    return log_->appendLineToFile(line);
}

HRESULT ApplicationContext::getProgressSettings(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = Holder<IPropertySet>(userSettings()).detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT ApplicationContext::startCommandLine(const char16_t* text) { return runCommandLineText(*this, text); }

void ApplicationContext::requestQuitWithoutAsking()
{
    // The abort stops the running work; the shell closes its window.
    (void)services_.progress->requestProcessingAbort();
    ui_->quitWithoutAsking();
}

HRESULT ApplicationContext::setProcessingWindowState(bool visible, const char16_t* title, HRESULT status,
                                                     std::uint32_t kind, std::int32_t count, const char16_t* detail)
{
    if (!ui_->hasMainWindow())
        return E_FAIL;
    return ui_->setProcessingWindowState(visible, title, status, kind, count, detail);
}

HRESULT ApplicationContext::showRibbonContext(std::uint32_t context, bool visible)
{
    if (!ui_->hasMainWindow())
        return E_FAIL;
    return ui_->showRibbonContext(context, visible);
}

void ApplicationContext::countFinishedInput(IUnknown* input)
{
    Holder<IFinishedInputState> state;
    if (!input ||
        FAILED(input->QueryInterface(IFinishedInputState::IID_, reinterpret_cast<void**>(state.put()))) || !state)
        return;
    if (state->getInputFlags() & 2)
        flaggedInputs_.fetch_add(1);
    std::uint32_t aligned = 0;
    if (SUCCEEDED(state->getAlignmentState(&aligned)) && (aligned & 1))
        alignedInputScore_.fetch_add(state->getInputTypeId() == kLaserScanInputType ? 3 : 1);
}

HRESULT ApplicationContext::describeImage(std::uint32_t index, std::int32_t* features, IString** name)
{
    if (!features || !name)
        return E_POINTER;
    *name = nullptr;
    if (!sfmPipeline_)
        return E_FAIL;
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(sfmPipeline_->getInput(index, input.put()));
    if (!input)
        return E_FAIL;
    const char16_t* text = input->getPath();
    const char16_t* fileName = text ? text : u"";
    for (const char16_t* p = fileName; p && *p; ++p)
        if (*p == u'/' || *p == u'\\')
            fileName = p + 1;
    *features = static_cast<std::int32_t>(input->getFeatureCount());
    StringHolder copy;
    VM_RETURN_IF_FAILED(setString(copy, fileName));
    *name = copy.detach();
    return S_OK;
}

bool ApplicationContext::fileLoggingEnabled()
{
    IPropertySet* settings = userSettings();
    return !settings || settings->GetBool(u"appLog", true);
}

void ApplicationContext::announceLogChange(std::uint32_t code)
{
    Holder<IProgressReportCallback> sink;
    if (SUCCEEDED(getProgressSink(sink.put())) && sink)
        (void)sink->ReportIntermediateResult(code, nullptr);
}

void ApplicationContext::SectionsIdentity::markSectionBegun(std::uint32_t index)
{
    owner->services_.progress->markSectionBegun(index);
}

HRESULT ApplicationContext::QueuesIdentity::submitToQueue(std::uint32_t queueType, ITask* task)
{
    if (queueType > kBackgroundQueue)
        return E_FAIL;
    // Work that can no longer run is cancelled, not failed: a job posting
    // its signal as the shutdown begins stops as if the user had stopped it.
    if (owner->shuttingDown_.load())
        return E_ABORT;
    return owner->postTask(queueType, task);
}

HRESULT ApplicationContext::waitForSignal(CompletionSignal* signal)
{
    if (!signal)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(waitersLock_);
        if (shuttingDown_.load())
            return E_ABORT;
        if (FAILED(answerOutOfMemory([&] {
                waiters_.push_back(signal);
                return S_OK;
            })))
            return E_OUTOFMEMORY;
    }
    const bool set = signal->waitOrCancel(shuttingDown_);
    {
        std::lock_guard<std::mutex> lock(waitersLock_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
            if (*it == signal) {
                waiters_.erase(it);
                break;
            }
    }
    return set ? S_OK : E_ABORT;
}

void ApplicationContext::wakeWaiters()
{
    std::lock_guard<std::mutex> lock(waitersLock_);
    shuttingDown_.store(true);
    for (CompletionSignal* signal : waiters_)
        signal->wake();
}

} // namespace vm
