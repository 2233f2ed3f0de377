// The settings-changed announcement of the application context and the
// tasks that carry it to the main thread: the reaction to the change, the
// listeners and the notification centre hear it, then the main frame. A
// whole store that changed is announced without a key.
//
// The parties it reaches (listeners, main frame) belong to other
// subsystems and are passed in.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/task_executor.h"

#include <cstdint>

namespace vm {

struct SettingChange;

// The parties a changed setting is announced to, in the order called.
class SettingsAnnouncementTargets {
public:
    virtual ~SettingsAnnouncementTargets() = default;
    // The store-level reaction to the change.
    virtual HRESULT onSettingChanged(const SettingChange& change) = 0;
    // Every registered listener, the most recent first.
    virtual void broadcastToListeners(std::uint32_t code, void* data) = 0;
    virtual void notifyNotificationCentre(std::uint32_t /*code*/, void* /*data*/) {}
    virtual bool hasMainFrame() = 0;
    // The main frame, then the status window.
    virtual void deliverToMainFrame(std::uint32_t code, void* data) = 0;
};

// The reaction, the listeners and the notification centre, then the main
// frame: S_FALSE when there is none (the others have heard it), else S_OK.
HRESULT announceSettingChanged(SettingsAnnouncementTargets& targets, const SettingChange& change);

// A task that announces the change when run; it holds the store and its
// own copy of the key. `targets` must outlive the task.
HRESULT createSettingChangedTask(SettingsAnnouncementTargets* targets, IPropertySet* store, const char16_t* key,
                                 ITask** out);
// Creates the task and submits it to the main queue (from any thread).
HRESULT postSettingChanged(ITaskExecutor* mainQueue, SettingsAnnouncementTargets* targets, IPropertySet* store,
                           const char16_t* key);
// The same through the context: the task runs the context's own handling
// of kAppEventSettingChanged on the main queue.
HRESULT postSettingChanged(const AppServices& services, IPropertySet* store, const char16_t* key);

// A whole store changed: every party re-reads it. The task runs the
// context's own handling of kAppEventSettingChanged with the store and no
// key: the store-level reaction, the listeners (newest first), the
// notification centre, then the main frame and the status window. E_FAIL
// without a store; S_FALSE when there is no main frame (the others have
// heard it), else S_OK. The task holds the events and the store.
HRESULT createStoreChangedTask(ITask** out, IAppEvents* events, IPropertySet* store);
// Creates that task and submits it to the main queue (from any thread).
HRESULT postSettingsStoreChanged(const AppServices& services, IPropertySet* store);

} // namespace vm
