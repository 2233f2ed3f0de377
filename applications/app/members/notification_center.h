// The notification centre: the list of notifications the user sees on the
// ribbon button and in the notification panel, oldest first. Each entry
// holds the action the user can run with the object it acts on, and its
// title and message texts. The list is guarded by a lock made when the
// centre is created; the centre also hears every broadcast application
// event.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/app_event_listener.h"
#include "platform/guid.h"

#include <cstdint>
#include <mutex>

namespace vm {

struct ITask;

// Flags of a notification.
inline constexpr std::uint32_t kNotifyDropWithProject = 0x01;
inline constexpr std::uint32_t kNotifyReplaceSame = 0x02;
inline constexpr std::uint32_t kNotifyNoDismiss = 0x04;
inline constexpr std::uint32_t kNotifyRemoveAfterAction = 0x08;
inline constexpr std::uint32_t kNotifyWholeText = 0x10;
inline constexpr std::uint32_t kNotifyToastNoTitle = 0x20;

// Events the centre broadcasts: the list changed; an entry was added (data:
// its index as a signed 32-bit value).
inline constexpr std::uint32_t kAppEventNotificationsChanged = 0x5205;
inline constexpr std::uint32_t kAppEventNotificationAdded = 0x5206;

// Adding and removing notifications, and running their actions. The list
// operations of the notification panel (clearing, saving, loading,
// removing by action) follow these in the interface when they arrive.
struct INotificationCenter : IUnknown {
    static constexpr IID IID_ = makeGuid("B37E62BE-953D-4952-86B7-F4C8A29D1F33");

    // Appends an entry (kind 0 information, 1 warning, 2 and 3 higher)
    // after the removals its flags and id ask for: with kNotifyReplaceSame
    // every entry with the same title and message, with a non-zero id every
    // entry with that id, and, at the "MaxNotificationItems" limit (default
    // 10; negative: none), the newest entry. An all-zero id gets a fresh
    // one. Then announces the change and the addition. E_OUTOFMEMORY leaves
    // the list as it was and announces nothing.
    virtual HRESULT addNotification(std::int32_t kind, IString* title, IString* message, std::uint32_t flags,
                                    ITask* action, IString* buttonText, std::int32_t actionQueue, const GUID& id) = 0;
    // Removes the first entry with the id, if any, and announces the
    // change either way. Always S_OK.
    virtual HRESULT removeNotification(const GUID& id) = 0;
    // Submits the action of the first entry with the id to its queue (0
    // main, 1 processing, 2 background; any other: nothing, S_OK); the
    // entry stays. E_FAIL when no entry has the id; the submit result.
    virtual HRESULT runNotificationAction(const GUID& id) = 0;
    // Finds the first entry whose button action (or the object it acts on)
    // is `action` and removes it with every entry of the same title and
    // message; announces the change when something went. S_FALSE when no
    // entry has the action.
    virtual HRESULT removeNotificationsLikeAction(IUnknown* action) = 0;
};

// Copies of the entries for the views that show them.
struct INotificationList : IUnknown {
    static constexpr IID IID_ = makeGuid("04E95FA4-DC58-4E16-A355-8F4AEC0CC24C");
};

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
};

class NotificationCenter final
    : public ComObject<NotificationCenter, INotificationCenter, INotificationList, IAppEventListener> {
public:
    NotificationCenter() = default;
    ~NotificationCenter() override;

    // Makes the lock. E_OUTOFMEMORY.
    HRESULT init();

    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    HRESULT addNotification(std::int32_t kind, IString* title, IString* message, std::uint32_t flags, ITask* action,
                            IString* buttonText, std::int32_t actionQueue, const GUID& id) override;
    HRESULT removeNotification(const GUID& id) override;
    HRESULT runNotificationAction(const GUID& id) override;
    HRESULT removeNotificationsLikeAction(IUnknown* action) override;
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
    };

    // Under the lock: removes the entry at `index`, keeping the order.
    void removeAt(std::uint64_t index);
    static void broadcast(std::uint32_t code, void* data);

    // Lets go of the entry's interfaces in the reverse of their order.
    static void releaseHeld(Entry& entry);

    std::mutex* lock_ = nullptr;
    GrowableArray<Entry> entries_;
};

// An empty centre with its lock. E_POINTER, E_OUTOFMEMORY.
HRESULT createNotificationCenter(INotificationCenter** out);

} // namespace vm
