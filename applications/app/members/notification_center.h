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

// Adding and removing notifications.
struct INotificationCenter : IUnknown {
    static constexpr IID IID_ = makeGuid("B37E62BE-953D-4952-86B7-F4C8A29D1F33");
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
};

class NotificationCenter final
    : public ComObject<NotificationCenter, INotificationCenter, INotificationList, IAppEventListener> {
public:
    NotificationCenter() = default;
    ~NotificationCenter() override;

    // Makes the lock. E_OUTOFMEMORY.
    HRESULT init();

    HRESULT onAppEvent(std::uint32_t code, void* data) override;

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
    };

    // Lets go of the entry's interfaces in the reverse of their order.
    static void releaseHeld(Entry& entry);

    std::mutex* lock_ = nullptr;
    GrowableArray<Entry> entries_;
};

// An empty centre with its lock. E_POINTER, E_OUTOFMEMORY.
HRESULT createNotificationCenter(INotificationCenter** out);

} // namespace vm
