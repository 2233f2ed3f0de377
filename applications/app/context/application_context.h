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

#include "applications/app/context/timer_queue.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/base/application_context.h"
#include "applications/core/cache/object_cache.h"
#include "applications/core/entities/disk_cache.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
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
inline constexpr std::uint32_t kAppEventPumpTick = 0x5030;
inline constexpr std::uint32_t kAppEventShuttingDown = 0x5033;
inline constexpr std::uint32_t kAppEventComponentCacheInvalid = 0x50A0;
inline constexpr std::uint32_t kAppEventUserSettingsReplaced = 0x520A;
inline constexpr std::uint32_t kAppEventSettingChanged = 0x5500;
inline constexpr std::uint32_t kAppEventDefaultValueAsked = 0x5501;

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
};

class MemoryContextLog final : public ContextLog {
public:
    HRESULT appendLine(const char16_t* line) override;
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

    static constexpr std::uint32_t kRenderModeVertices = 1;
};

// Process kinds that need the graphics card; while one runs the 3-D views
// fall back to drawing vertices.
bool isGpuHeavyProcess(std::uint32_t kind);

class ApplicationContext final
    : public ComObject<ApplicationContext, IApplicationContext, ISelectionProvider, IAppEventListener> {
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

    // ISelectionProvider
    HRESULT GetSelectionHolder(ISelectionHolder** out) override;
    HRESULT GetHighlightHolder(IHighlightHolder** out) override;

    // IAppEventListener: the context's own handling, then the broadcast.
    // E_FAIL when there is no main window, else S_OK.
    HRESULT onAppEvent(std::uint32_t code, void* data) override { return dispatchAppEvent(code, data); }
    HRESULT dispatchAppEvent(std::uint32_t code, void* data);

    // Every listener newest first, then the main window when there is one.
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
    IPropertySet* userSettings() { return userSettings_.get(); }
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
    friend class ComObject<ApplicationContext, IApplicationContext, ISelectionProvider, IAppEventListener>;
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
    void beginGpuHeavyProcess(std::uint32_t kind);
    void endGpuHeavyProcess();
    HRESULT announceSetting(IPropertySet* store, const char16_t* key, bool reactDirectly);
    void releaseWorkerQueues();

    UiServices* ui_;
    ContextLog* log_;
    TimerClock* clock_;
    ContextServices* services_;
    HeadlessUiServices defaultUi_;
    MemoryContextLog defaultLog_;
    ContextServices defaultServices_;

    std::atomic<std::int32_t> suspendCount_{0};
    Holder<IPropertySet> userSettings_;
    Holder<IPropertySet> sharedSettings_;
    bool userSettingsLoaded_ = false;
    bool logCreated_ = false;
    Holder<IDiskCache> diskCache_;
    Holder<ITaskExecutor> mainQueue_;
    Holder<IObjectCache> objectCache_;
    Holder<ISelectionHolder> selectionHolder_;
    Holder<IHighlightHolder> highlightHolder_;
    Holder<IEntityTypeRegistry> entityTypes_;
    std::vector<Holder<IAppEventListener>> listeners_;
    // Open GPU-heavy processes, the render mode found when the first began
    // and the mode to go back to when the last ends.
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
