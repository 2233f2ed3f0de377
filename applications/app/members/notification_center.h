// The notification centre: the list of notifications the user sees on the
// ribbon button and in the notification panel, oldest first. Each entry
// holds the action the user can run with the object it acts on, and its
// title and message texts. The list is guarded by a lock made when the
// centre is created; the centre also hears every broadcast application
// event.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/app_event_listener.h"
#include "platform/guid.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace vm {

struct ITask;

// What the caller hands over for one entry; every interface may be null.
struct NotificationContent {
    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
    GUID id{};
    IUnknown* action = nullptr;
    IUnknown* actionTarget = nullptr;
    IString* title = nullptr;
    IString* message = nullptr;
    IString* buttonText = nullptr;
    std::int32_t actionQueue = 0;
    // Kept for the stored form: 0 for notifications added by producers.
    std::uint32_t savedWord = 0;
};

// One entry of the list's stored form, as read before it joins the list.
struct StoredNotification;

class NotificationCenter final
    : public ComObject<NotificationCenter, INotificationCenter, INotificationList, IAppEventListener> {
public:
    NotificationCenter() = default;
    ~NotificationCenter() override;

    // Makes the lock. E_OUTOFMEMORY.
    HRESULT init();

    // A new project (kAppEventNewProjectReady) drops the entries flagged
    // kNotifyDropWithProject; every other event is ignored.
    HRESULT onAppEvent(std::uint32_t code, void* data) override;
    // Removes, newest first, every entry flagged kNotifyDropWithProject and
    // announces the change when one went. The number removed.
    std::uint64_t dropProjectNotifications();

    HRESULT addNotification(std::int32_t kind, IString* title, IString* message, std::uint32_t flags, ITask* action,
                            IString* buttonText, std::int32_t actionQueue, const GUID& id) override;
    HRESULT removeNotification(const GUID& id) override;
    HRESULT runNotificationAction(const GUID& id) override;
    HRESULT removeNotificationsLikeAction(IUnknown* action) override;
    HRESULT clearNotifications() override;
    HRESULT saveNotifications(IStream* stream) override;
    // Reads the whole stream's list before anything changes: a count or a
    // text length that claims more than the bytes left is E_INVALIDARG and
    // a short read E_FAIL, both with the list as it was. Then, under the
    // lock, the list takes the stream's count; places that existed keep
    // their title, flags, action and button, new places have none.
    HRESULT loadNotifications(IStream* stream) override;

    HRESULT getNotifications(std::vector<NotificationEntry>* out) override;
    HRESULT getMostSevereNotification(NotificationEntry* out) override;
    HRESULT getNewestNotification(NotificationEntry* out) override;
    // The id, kind and image index of the entry at `index` (0 the oldest);
    // E_INVALIDARG past the end.
    HRESULT entryAt(std::uint64_t index, GUID* id, std::uint32_t* kind, std::uint32_t* imageIndex);
    // The title, message and button text of the entry at `index`, each with
    // a reference (null when the entry has none); E_INVALIDARG past the end.
    HRESULT entryTexts(std::uint64_t index, IString** title, IString** message, IString** button);

    // Appends an entry, adding a reference to each of its interfaces.
    // E_OUTOFMEMORY leaves the list as it was.
    HRESULT appendEntry(const NotificationContent& content);
    std::uint64_t entryCount();
    bool hasLock() const { return lock_ != nullptr; }
    std::uint64_t entryCapacity() const { return entries_.capacity(); }
    std::int32_t references() const { return referenceCount(); }

private:
    // Declaration order of the held interfaces: the action, the object it
    // acts on, the title, the message; they are released in reverse.
    struct Entry {
        std::uint32_t kind;
        std::uint32_t flags;
        GUID id;
        IUnknown* action;
        IUnknown* actionTarget;
        IString* title;
        IString* message;
        IString* buttonText;
        std::int32_t actionQueue;
        std::uint32_t imageIndex;
        std::uint32_t savedWord;
    };

    // Under the lock, a copy of the entry `pick` chooses (called under the
    // lock, never on an empty list); E_FAIL when empty.
    HRESULT copyPickedEntry(NotificationEntry* out, const std::function<std::uint64_t()>& pick);
    // Under the lock: removes the entry at `index`, keeping the order.
    void removeAt(std::uint64_t index);
    static void broadcast(std::uint32_t code, void* data);

    // Lets go of the entry's interfaces in the reverse of their order.
    static void releaseHeld(Entry& entry);
    // The plain fields and a reference to each interface.
    static void copyEntry(const Entry& entry, NotificationEntry* out);

    // Under the lock: the list takes the stored entries' count and fields.
    HRESULT adoptStoredEntries(const std::vector<StoredNotification>& stored);

    std::mutex* lock_ = nullptr;
    GrowableArray<Entry> entries_;
};

// An empty centre with its lock. E_POINTER, E_OUTOFMEMORY.
HRESULT createNotificationCenter(INotificationCenter** out);

} // namespace vm
