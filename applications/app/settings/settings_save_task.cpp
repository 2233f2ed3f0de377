/*
 * Writes the user settings once after a burst of changes, by counting requests in the project's
 * run state. The listener turns each change of a watched store into a task posted to the main
 * queue. Creating a task adds one to the count; running it, or releasing it unrun, takes that one
 * off.
 */
#include "applications/app/settings/settings_save_task.h"

#include "applications/app/settings/settings_context_services.h"

#include <atomic>

namespace vm {

namespace {

// Takes one request off the count, never below 0; the count before.
std::int32_t serveRequest(std::atomic<std::int32_t>& pending)
{
    std::int32_t before = pending.load(std::memory_order_relaxed);
    // A failed exchange reloads before, so the loop tries again with the current count and stops
    // at 0. With 3 pending it returns 3 and leaves 2.
    while (before > 0 && !pending.compare_exchange_weak(before, before - 1, std::memory_order_acq_rel)) {
    }
    return before;
}

class SettingsSaveTask final : public ComObject<SettingsSaveTask, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.settings || !services.project)
            return E_UNEXPECTED;
        settings_ = services.settings;
        project_ = services.project;
        return S_OK;
    }

    // Kept apart from init so that only a fully created task counts. counted_ tells the destructor
    // whether there is a request to take back, and project_ is not touched without it.
    void countRequest()
    {
        project_->runState().pendingSettingsSaves.fetch_add(1, std::memory_order_acq_rel);
        counted_ = true;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The exchange lets one run through even if two overlap, and also stops the destructor
        // from serving the same request again.
        if (served_.exchange(true, std::memory_order_acq_rel))
            return S_FALSE;
        return saveUserSettingsWhenIdle(settings_.get(), project_->runState());
    }

protected:
    friend class ComObject<SettingsSaveTask, ITask>;
    ~SettingsSaveTask() override
    {
        if (counted_ && !served_.load(std::memory_order_acquire))
            (void)serveRequest(project_->runState().pendingSettingsSaves);
    }

private:
    Holder<ISettingsStores> settings_;
    Holder<IProjectState> project_;
    bool counted_ = false;
    std::atomic<bool> served_{false};
};

class SettingsSaveListener final : public ComObject<SettingsSaveListener, IAppEventListener> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.settings || !services.project || !services.queues)
            return E_UNEXPECTED;
        services_ = services;
        return S_OK;
    }

    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code != kAppEventSettingChanged || !data)
            return S_OK;
        IPropertySet* store = static_cast<const SettingChange*>(data)->store;
        ISettingsStores* stores = services_.settings.get();
        // Stores are compared by identity, so a copy with equal contents is ignored.
        if (!store || (store != stores->userSettings() && store != stores->sharedSettings()))
            return S_OK;
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createSettingsSaveTask(task.put(), services_));
        // If the post fails and nothing else holds the task, releasing it here takes its request
        // off the count.
        return services_.queues->postMainTask(task.get());
    }

private:
    AppServices services_;
};

} // namespace

HRESULT createSettingsSaveListener(IAppEventListener** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IAppEventListener, SettingsSaveListener>(out, services);
}

HRESULT createSettingsSaveTask(ITask** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VM_RETURN_IF_FAILED((createObject<ITask, SettingsSaveTask>(out, services)));
    // The cast is valid because the line above created exactly this class.
    static_cast<SettingsSaveTask*>(*out)->countRequest();
    return S_OK;
}

HRESULT saveUserSettingsWhenIdle(ISettingsStores* settings, ContextRunState& state)
{
    // With three requests the calls see 3, 2 and 1, and only the last one writes. A call with none
    // pending sees 0 and writes as well.
    if (serveRequest(state.pendingSettingsSaves) > 1)
        return S_FALSE;
    return saveUserSettings(settings);
}

} // namespace vm
