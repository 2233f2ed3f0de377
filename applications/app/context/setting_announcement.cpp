/*
 * Tells the application that one setting, or a whole settings store, has changed. One route calls
 * a set of targets directly, in a fixed order; the other hands the change to the context's event
 * dispatch. Both can be wrapped in a task for the main queue, and the change record is built only
 * when that task runs, from the store and key it holds.
 */
#include "applications/app/context/setting_announcement.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/core/base/out_of_memory.h"

#include <new>
#include <string>
#include <utility>

namespace vm {

HRESULT announceSettingChanged(SettingsAnnouncementTargets& targets, const SettingChange& change)
{
    // The receivers take a plain void pointer, so they get a local copy and the caller's const
    // record stays untouched. The copy ends with this call, so a receiver must not keep the
    // pointer. The reaction's result is dropped so that its failure does not keep the others from
    // hearing the change.
    SettingChange record = change;
    (void)targets.onSettingChanged(record);
    targets.broadcastToListeners(kAppEventSettingChanged, &record);
    targets.notifyNotificationCentre(kAppEventSettingChanged, &record);
    // Heard by the listeners and the centre but by no window: done.
    if (!targets.hasMainFrame())
        return S_FALSE;
    targets.deliverToMainFrame(kAppEventSettingChanged, &record);
    return S_OK;
}

HRESULT createSettingChangedTask(SettingsAnnouncementTargets* targets, IPropertySet* store, const char16_t* key,
                                 ITask** out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!targets || !key)
            return E_INVALIDARG;
        // The task holds the store and its own copy of the key.
        auto announce = [targets, settings = Holder<IPropertySet>(store), name = std::u16string(key)]() {
            // The record points into the task's own captures, which live as long as the task.
            // `targets` is captured as a bare pointer and is not kept alive by it.
            return announceSettingChanged(*targets, SettingChange{settings.get(), name.c_str()});
        };
        // Allocation failure here gives null, while copying the key above can throw; the
        // surrounding answerOutOfMemory is there for the throwing case.
        auto* task = new (std::nothrow) CallTask<decltype(announce)>(std::move(announce));
        if (!task)
            return E_OUTOFMEMORY;
        *out = static_cast<ITask*>(task);
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT postSettingChanged(ITaskExecutor* mainQueue, SettingsAnnouncementTargets* targets, IPropertySet* store,
                           const char16_t* key)
{
    if (!mainQueue)
        return E_INVALIDARG;
    Holder<ITask> task;
    // Null targets or a null key are refused here, so nothing is submitted for them.
    VM_RETURN_IF_FAILED(createSettingChangedTask(targets, store, key, task.put()));
    return mainQueue->Submit(task.get());
}

HRESULT postSettingChanged(const AppServices& services, IPropertySet* store, const char16_t* key)
{
    return answerOutOfMemory([&]() -> HRESULT {
        // The store is not tested: a null one is announced as a null store with the key.
        if (!services.queues || !services.events || !key)
            return E_INVALIDARG;
        // The task holds the events and the store, and its own copy of the key.
        return postMainCall(*services.queues.get(), [self = services.events, settings = Holder<IPropertySet>(store),
                                                     name = std::u16string(key)]() {
            SettingChange change{settings.get(), name.c_str()};
            return self->dispatchAppEvent(kAppEventSettingChanged, &change);
        });
    });
}

HRESULT createStoreChangedTask(ITask** out, IAppEvents* events, IPropertySet* store)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!events)
            return E_INVALIDARG;
        auto announce = [self = Holder<IAppEvents>(events), settings = Holder<IPropertySet>(store)]() {
            // Tested when the task runs, not when it is made. Posting a null store can therefore
            // succeed, and the E_FAIL shows up only as the task's result.
            if (!settings)
                return E_FAIL;
            // The null key is what marks a change of the whole store.
            SettingChange change{settings.get(), nullptr};
            // Without a window the announcement ends with the listeners and
            // the centre: no failure, only nobody else to tell.
            return self->dispatchAppEvent(kAppEventSettingChanged, &change);
        };
        auto* task = new (std::nothrow) CallTask<decltype(announce)>(std::move(announce));
        if (!task)
            return E_OUTOFMEMORY;
        *out = static_cast<ITask*>(task);
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT postSettingsStoreChanged(const AppServices& services, IPropertySet* store)
{
    if (!services.queues || !services.events)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createStoreChangedTask(task.put(), services.events.get(), store));
    // The result tells only whether the task was queued, not how the announcement went.
    return services.queues->postMainTask(task.get());
}

} // namespace vm
