#include "applications/app/members/notification_center.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/task_queues.h"
#include "platform/random_guid.h"
#include "platform/wide_text.h"

#include <new>

namespace vm {

namespace {

// The entry's picture in the ribbon button's image strip, by kind.
std::uint32_t imageIndexOf(std::int32_t kind)
{
    switch (kind) {
    case 0:
        return 80;
    case 1:
        return 76;
    case 2:
        return 77;
    case 3:
        return 78;
    default:
        return 0;
    }
}

// An absent text equals only an absent or empty one.
bool sameText(IString* a, IString* b)
{
    const char16_t* x = a ? stringText(a) : nullptr;
    const char16_t* y = b ? stringText(b) : nullptr;
    if (!x || !*x || !y || !*y)
        return (!x || !*x) && (!y || !*y);
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return *x == *y;
}

bool isZero(const GUID& id) { return id == GUID_NULL; }

std::int32_t maximumEntries()
{
    Holder<IApplicationContext> context;
    Holder<IPropertySet> settings;
    if (FAILED(getApplicationContext(context.put())) || FAILED(context->getApplicationSettings(settings.put())) ||
        !settings)
        return 10;
    return settings->GetInt32(u"MaxNotificationItems", 10);
}

} // namespace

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
    releaseInterface(entry.buttonText);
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

HRESULT NotificationCenter::onAppEvent(std::uint32_t code, void*)
{
    if (code == kAppEventNewProjectReady)
        (void)dropProjectNotifications();
    return S_OK;
}

std::uint64_t NotificationCenter::dropProjectNotifications()
{
    if (!lock_)
        return 0;
    std::uint64_t removed = 0;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        for (std::uint64_t i = entries_.size(); i-- > 0;)
            if (entries_[i].flags & kNotifyDropWithProject) {
                removeAt(i);
                ++removed;
            }
    }
    if (removed)
        broadcast(kAppEventNotificationsChanged, nullptr);
    return removed;
}

HRESULT NotificationCenter::appendEntry(const NotificationContent& content)
{
    if (!lock_)
        return E_UNEXPECTED;
    // The entry owns its references from the moment it is visible.
    Entry entry{content.kind,
                content.flags,
                content.id,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                content.actionQueue,
                imageIndexOf(static_cast<std::int32_t>(content.kind)),
                content.savedWord};
    constructInterfacePointer(entry.buttonText, content.buttonText);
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

void NotificationCenter::removeAt(std::uint64_t index)
{
    Entry removed = entries_[index];
    for (std::uint64_t i = index + 1; i < entries_.size(); ++i)
        entries_[i - 1] = entries_[i];
    (void)entries_.setSize(entries_.size() - 1);
    releaseHeld(removed);
}

void NotificationCenter::broadcast(std::uint32_t code, void* data)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return;
    if (IAppEventListener* listener = borrowInterface<IAppEventListener>(context.get()))
        (void)listener->onAppEvent(code, data);
}

HRESULT NotificationCenter::addNotification(std::int32_t kind, IString* title, IString* message, std::uint32_t flags,
                                            ITask* action, IString* buttonText, std::int32_t actionQueue,
                                            const GUID& id)
{
    if (!lock_)
        return E_UNEXPECTED;
    const std::int32_t maximum = maximumEntries();
    GUID entryId = id;
    if (isZero(entryId))
        VM_RETURN_IF_FAILED(createRandomGuid(&entryId));
    Entry entry{static_cast<std::uint32_t>(kind),
                flags,
                entryId,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                actionQueue,
                imageIndexOf(kind),
                0};
    constructInterfacePointer(entry.action, static_cast<IUnknown*>(action));
    constructInterfacePointer(entry.title, title);
    constructInterfacePointer(entry.message, message);
    constructInterfacePointer(entry.buttonText, buttonText);
    std::int32_t index = 0;
    HRESULT hr;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        if (flags & kNotifyReplaceSame)
            for (std::uint64_t i = entries_.size(); i-- > 0;)
                if (sameText(entries_[i].title, title) && sameText(entries_[i].message, message))
                    removeAt(i);
        if (!isZero(id))
            for (std::uint64_t i = entries_.size(); i-- > 0;)
                if (entries_[i].id == id)
                    removeAt(i);
        // Compared as unsigned after sign extension: a negative maximum
        // never evicts.
        if (!entries_.empty() && entries_.size() >= static_cast<std::uint64_t>(static_cast<std::int64_t>(maximum)))
            removeAt(entries_.size() - 1);
        hr = entries_.push(entry);
        index = static_cast<std::int32_t>(entries_.size()) - 1;
    }
    if (FAILED(hr)) {
        releaseHeld(entry);
        return hr;
    }
    broadcast(kAppEventNotificationsChanged, nullptr);
    broadcast(kAppEventNotificationAdded, &index);
    return S_OK;
}

HRESULT NotificationCenter::removeNotification(const GUID& id)
{
    if (lock_) {
        std::lock_guard<std::mutex> guard(*lock_);
        for (std::uint64_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].id == id) {
                removeAt(i);
                break;
            }
    }
    broadcast(kAppEventNotificationsChanged, nullptr);
    return S_OK;
}

HRESULT NotificationCenter::removeNotificationsLikeAction(IUnknown* action)
{
    if (!lock_ || !action)
        return S_FALSE;
    const auto sameText = [](IString* a, IString* b) {
        return textCompare(a ? stringText(a) : u"", b ? stringText(b) : u"") == 0;
    };
    bool removed = false;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        std::uint64_t found = entries_.size();
        for (std::uint64_t i = 0; i < entries_.size() && found == entries_.size(); ++i)
            if (entries_[i].action == action || entries_[i].actionTarget == action)
                found = i;
        if (found < entries_.size()) {
            // The texts are held while their entries go.
            Holder<IString> title(entries_[found].title);
            Holder<IString> message(entries_[found].message);
            for (std::uint64_t i = entries_.size(); i-- > 0;)
                if (sameText(entries_[i].title, title.get()) && sameText(entries_[i].message, message.get()))
                    removeAt(i);
            removed = true;
        }
    }
    if (!removed)
        return S_FALSE;
    broadcast(kAppEventNotificationsChanged, nullptr);
    return S_OK;
}

HRESULT NotificationCenter::runNotificationAction(const GUID& id)
{
    if (!lock_)
        return E_FAIL;
    std::lock_guard<std::mutex> guard(*lock_);
    for (std::uint64_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].id != id)
            continue;
        const std::int32_t queue = entries_[i].actionQueue;
        if (queue < 0 || queue > static_cast<std::int32_t>(kQueueBackground))
            return S_OK;
        Holder<ITask> task;
        if (!entries_[i].action ||
            FAILED(entries_[i].action->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put()))))
            return E_FAIL;
        Holder<ITaskQueues> queues;
        VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
        return queues->submitToQueue(static_cast<std::uint32_t>(queue), task.get());
    }
    return E_FAIL;
}

HRESULT NotificationCenter::entryAt(std::uint64_t index, GUID* id, std::uint32_t* kind, std::uint32_t* imageIndex)
{
    if (!lock_)
        return E_UNEXPECTED;
    std::lock_guard<std::mutex> guard(*lock_);
    if (index >= entries_.size())
        return E_INVALIDARG;
    if (id)
        *id = entries_[index].id;
    if (kind)
        *kind = entries_[index].kind;
    if (imageIndex)
        *imageIndex = entries_[index].imageIndex;
    return S_OK;
}

HRESULT NotificationCenter::entryTexts(std::uint64_t index, IString** title, IString** message, IString** button)
{
    if (!lock_)
        return E_UNEXPECTED;
    std::lock_guard<std::mutex> guard(*lock_);
    if (index >= entries_.size())
        return E_INVALIDARG;
    const Entry& entry = entries_[index];
    auto hand = [](IString* text, IString** out) {
        if (!out)
            return;
        *out = text;
        if (text)
            text->AddRef();
    };
    hand(entry.title, title);
    hand(entry.message, message);
    hand(entry.buttonText, button);
    return S_OK;
}

HRESULT createNotificationCenter(INotificationCenter** out)
{
    if (!out)
        return E_POINTER;
    return createObject<INotificationCenter, NotificationCenter>(out);
}

} // namespace vm

namespace vm {

namespace {

// Kind 0 to 3: 1 to 4; any other kind 0, so that it never beats a known one.
std::int32_t severityOf(std::uint32_t kind) { return kind <= 3 ? static_cast<std::int32_t>(kind) + 1 : 0; }

} // namespace

void NotificationCenter::copyEntry(const Entry& entry, NotificationEntry* out)
{
    out->id = entry.id;
    out->kind = static_cast<std::int32_t>(entry.kind);
    out->flags = entry.flags;
    out->imageIndex = entry.imageIndex;
    out->action = Holder<IUnknown>(entry.action);
    out->buttonText = Holder<IString>(entry.buttonText);
    out->actionQueue = entry.actionQueue;
    out->title = Holder<IString>(entry.title);
    out->message = Holder<IString>(entry.message);
    out->savedWord = entry.savedWord;
}

HRESULT NotificationCenter::clearNotifications()
{
    if (!lock_)
        return E_UNEXPECTED;
    // The entries are let go of outside the lock: an action's last release
    // may run code of its own.
    GrowableArray<Entry> gone;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        entries_.swapArrayContents(gone);
    }
    for (std::uint64_t i = gone.size(); i-- > 0;)
        releaseHeld(gone[i]);
    broadcast(kAppEventNotificationsChanged, nullptr);
    return S_OK;
}

HRESULT NotificationCenter::getNotifications(std::vector<NotificationEntry>* out)
{
    if (!out)
        return E_POINTER;
    if (!lock_)
        return E_UNEXPECTED;
    std::vector<NotificationEntry> copies;
    const HRESULT hr = answerOutOfMemory([&] {
        std::lock_guard<std::mutex> guard(*lock_);
        if (entries_.size() > copies.max_size())
            return E_INVALIDARG;
        copies.resize(static_cast<std::size_t>(entries_.size()));
        for (std::uint64_t i = 0; i < entries_.size(); ++i)
            copyEntry(entries_[i], &copies[static_cast<std::size_t>(i)]);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    // The caller's old copies go outside the lock.
    out->swap(copies);
    return S_OK;
}

HRESULT NotificationCenter::copyPickedEntry(NotificationEntry* out, const std::function<std::uint64_t()>& pick)
{
    if (!out)
        return E_POINTER;
    if (!lock_)
        return E_FAIL;
    NotificationEntry copy;
    {
        std::lock_guard<std::mutex> guard(*lock_);
        if (entries_.empty())
            return E_FAIL;
        copyEntry(entries_[pick()], &copy);
    }
    *out = std::move(copy);
    return S_OK;
}

HRESULT NotificationCenter::getMostSevereNotification(NotificationEntry* out)
{
    return copyPickedEntry(out, [this] {
        std::uint64_t best = 0;
        // Strictly greater: among equals the oldest stays.
        for (std::uint64_t i = 1; i < entries_.size(); ++i)
            if (severityOf(entries_[i].kind) > severityOf(entries_[best].kind))
                best = i;
        return best;
    });
}

HRESULT NotificationCenter::getNewestNotification(NotificationEntry* out)
{
    return copyPickedEntry(out, [this] { return entries_.size() - 1; });
}

} // namespace vm
