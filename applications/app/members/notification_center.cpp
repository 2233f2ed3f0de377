#include "applications/app/members/notification_center.h"

#include <new>

namespace vm {

NotificationCenter::~NotificationCenter()
{
    // The last reference is gone, so nobody else can reach the entries: no
    // lock is taken here.
    for (std::uint64_t i = entries_.size(); i > 0; --i)
        releaseHeld(entries_[i - 1]);
    delete lock_;
}

void NotificationCenter::releaseHeld(Entry& entry)
{
    releaseInterface(entry.message);
    releaseInterface(entry.title);
    releaseInterface(entry.actionTarget);
    releaseInterface(entry.action);
}

HRESULT NotificationCenter::init()
{
    lock_ = new (std::nothrow) std::mutex();
    return lock_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT NotificationCenter::onAppEvent(std::uint32_t, void*) { return S_OK; }

HRESULT NotificationCenter::appendEntry(const NotificationContent& content)
{
    if (!lock_)
        return E_UNEXPECTED;
    // The entry owns its references from the moment it is visible.
    Entry entry{content.kind, content.flags, content.id, nullptr, nullptr, nullptr, nullptr};
    constructInterfacePointer(entry.action, content.action);
    constructInterfacePointer(entry.actionTarget, content.actionTarget);
    constructInterfacePointer(entry.title, content.title);
    constructInterfacePointer(entry.message, content.message);
    HRESULT hr;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        hr = entries_.push(entry);
    }
    if (FAILED(hr))
        releaseHeld(entry);
    return hr;
}

std::uint64_t NotificationCenter::entryCount()
{
    if (!lock_)
        return 0;
    std::lock_guard<std::mutex> guard(*lock_);
    return entries_.size();
}

HRESULT createNotificationCenter(INotificationCenter** out)
{
    if (!out)
        return E_POINTER;
    return createObject<INotificationCenter, NotificationCenter>(out);
}

} // namespace vm
