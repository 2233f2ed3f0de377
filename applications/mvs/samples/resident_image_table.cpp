/*
 * Keeps a table of images by key in which threads share one load per key. touchImage has to create
 * the entry first; loadImage and waitLoadedImage then look it up under the table lock, take their
 * own reference to its slot and do the slow part on the slot alone. The map, the recency list and
 * the entry counter describe the same set of entries, so touchImage and remove must change them
 * together. Evicted entries go to a free list, from which later touches take them again.
 */
#include "applications/mvs/samples/resident_image_table.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/hash_table.h"
#include "platform/threading.h"

namespace vm {

namespace {

// Written to keyCopy when an entry is evicted; key itself keeps its last value until the entry is
// reused.
constexpr std::uint32_t kFreedKey = 0xDEADBEEFu;

// object_ is filled under lock_ before loaded_ turns 1 and is not changed after that, which is why
// wait can read it without taking lock_.
class LoadOnceSlot final : public ComObject<LoadOnceSlot, ILoadOnceSlot> {
public:
    LoadOnceSlot() : event_(true, false) {}

    std::uint8_t isLoaded() override { return loaded_.load(std::memory_order_acquire); }
    std::uint32_t arrivals() const { return arrivals_.load(std::memory_order_acquire); }

    HRESULT load(std::uint32_t key, IResidentImageLoader* loader) override
    {
        if (isLoaded())
            return S_OK;
        // Counted before lock_ is taken, so a caller still blocked behind another load already
        // shows in arrivals.
        arrivals_.fetch_add(1, std::memory_order_acq_rel);
        LockGuard guard(lock_);
        HRESULT hr = S_OK;
        // Checked again under the lock: if two threads both read 0 above, the first loads and
        // stores 1, and the second then skips the loader and returns S_OK.
        if (!isLoaded()) {
            Holder<IUnknown> object;
            hr = loader ? loader->load(key, object.put()) : E_INVALIDARG;
            if (SUCCEEDED(hr) && object) {
                object_ = std::move(object);
                // The store must follow the move: a thread that reads 1 with acquire then also
                // sees object_ filled.
                loaded_.store(1, std::memory_order_release);
            } else if (SUCCEEDED(hr)) {
                // A loader that reports success without handing over an object counts as failed,
                // so loaded_ stays 0 and a later call tries again.
                hr = E_FAIL;
            }
        }
        // Waiters wake after a failure too; they then find no object.
        event_.set();
        return hr;
    }

    HRESULT wait(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Unlike load, wait counts each call with a non-null out, even when the object is already
        // there.
        arrivals_.fetch_add(1, std::memory_order_acq_rel);
        if (event_.wait(kInfiniteWait) != WaitResult::Signalled)
            return E_FAIL;
        if (!isLoaded())
            return E_FAIL;
        IUnknown* object = object_.get();
        object->AddRef();
        *out = object;
        return S_OK;
    }

private:
    Event event_;
    CriticalSection lock_;
    std::atomic<std::uint8_t> loaded_{0};
    std::atomic<std::uint32_t> arrivals_{0};
    Holder<IUnknown> object_;
};

class ResidentImageTable final : public ComObject<ResidentImageTable, IResidentImageTable> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IResidentImageTable, ILeafDataTable>(this, iid, out);
    }

    void addEntryUse(ResidentImageEntry* entry) override { entry->useCount.fetch_add(1, std::memory_order_acq_rel); }
    void dropEntryUse(ResidentImageEntry* entry) override { entry->useCount.fetch_sub(1, std::memory_order_acq_rel); }

    // The recency list reaches each slot reference still held, because entries on the free list
    // gave theirs up in remove.
    ~ResidentImageTable() override
    {
        for (ResidentImageEntry* e = newest_; e; e = e->older)
            releaseInterface(e->slot);
        deleteOwnedCriticalSection(lock_);
    }

    HRESULT init(std::uint32_t limit, IResidentImageLoader* loader)
    {
        if (!loader)
            return E_INVALIDARG;
        const HRESULT hr = initOwnedCriticalSection(lock_);
        if (FAILED(hr))
            return hr == E_UNEXPECTED ? hr : E_OUTOFMEMORY;
        limit_ = limit;
        loader_.retain(loader);
        return S_OK;
    }

    HRESULT waitLoadedImage(std::uint32_t key, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<ILoadOnceSlot> slot;
        // slotOf has released the table lock by the time the wait starts. Waiting with it held
        // would block the very thread that must pass through slotOf to load the image.
        VM_RETURN_IF_FAILED(slotOf(key, slot));
        return slot->wait(out);
    }

    HRESULT loadImage(std::uint32_t key) override
    {
        Holder<ILoadOnceSlot> slot;
        VM_RETURN_IF_FAILED(slotOf(key, slot));
        return slot->load(key, loader_.get());
    }

    ResidentImageEntry* findImageEntry(std::uint32_t key) override
    {
        LockGuard guard(lock_);
        return find(key);
    }

    std::uint8_t isImageLoaded(std::uint32_t key) override
    {
        LockGuard guard(lock_);
        ResidentImageEntry* e = find(key);
        return e ? e->slot->isLoaded() : 0;
    }

    std::uint8_t isEntryLoaded(ResidentImageEntry* entry) override
    {
        return entry && entry->slot ? entry->slot->isLoaded() : 0;
    }

    void lockTable() override { lock_.get().enter(); }
    void unlockTable() override { lock_.get().leave(); }

    void evictUnused() override
    {
        // Walks from the oldest entry and skips those in use. With limit 2 and entries A (in use),
        // B, C, D from old to new, A stays, B and C go, and the walk stops at a count of 2 with D
        // kept.
        for (ResidentImageEntry* e = oldest_; e && count_ > limit_;) {
            // Read before remove, which clears the links of e.
            ResidentImageEntry* newer = e->newer;
            if (e->useCount.load(std::memory_order_acquire) == 0)
                remove(e);
            e = newer;
        }
    }

    HRESULT touchImage(std::uint32_t key) override
    {
        if (ResidentImageEntry* e = find(key)) {
            e->useCount.fetch_add(1, std::memory_order_acq_rel);
            unlinkRecency(e);
            pushFront(e);
            return S_OK;
        }
        Holder<ILoadOnceSlot> slot;
        // Created before an entry is taken, so a failure here leaves the table and the free list
        // as they were.
        VM_RETURN_IF_FAILED((createObject<ILoadOnceSlot, LoadOnceSlot>(slot.put())));
        ResidentImageEntry* e = freeList_;
        if (e) {
            freeList_ = e->nextFree;
        } else {
            VM_RETURN_IF_FAILED(store_.takeNextSlot(&e));
        }
        const HRESULT inserted = map_.insert(key, e);
        if (FAILED(inserted)) {
            // An entry that came fresh from store_ also lands on the free list, so the next touch
            // can use it.
            e->nextFree = freeList_;
            freeList_ = e;
            return inserted;
        }
        e->useCount.store(1, std::memory_order_release);
        e->key = key;
        e->keyCopy = key;
        // The holder's reference passes to the entry; remove or the destructor releases it.
        e->slot = slot.detach();
        e->nextFree = nullptr;
        pushFront(e);
        ++count_;
        return S_OK;
    }

    HRESULT releaseImageUse(std::uint32_t key) override
    {
        if (map_.size() == 0)
            return E_FAIL;
        ResidentImageEntry* e = find(key);
        if (!e)
            return E_FAIL;
        e->useCount.fetch_sub(1, std::memory_order_acq_rel);
        return S_OK;
    }

    std::uint32_t getEntryCount() override
    {
        LockGuard guard(lock_);
        return count_;
    }

private:
    ResidentImageEntry* find(std::uint32_t key)
    {
        auto* node = map_.find(key);
        return node ? node->value : nullptr;
    }

    HRESULT slotOf(std::uint32_t key, Holder<ILoadOnceSlot>& slot)
    {
        LockGuard guard(lock_);
        ResidentImageEntry* e = find(key);
        if (!e)
            return E_INVALIDARG;
        // The reference is taken while the lock is held, so the slot outlives an eviction that
        // follows.
        slot.retain(e->slot);
        return S_OK;
    }

    void pushFront(ResidentImageEntry* e)
    {
        e->newer = nullptr;
        e->older = newest_;
        if (newest_)
            newest_->newer = e;
        newest_ = e;
        if (!oldest_)
            oldest_ = e;
    }

    // The entry must be linked: a null neighbour is taken to mean that e is at that end of the
    // list, and newest_ or oldest_ is moved accordingly.
    void unlinkRecency(ResidentImageEntry* e)
    {
        if (e->newer)
            e->newer->older = e->older;
        else
            newest_ = e->older;
        if (e->older)
            e->older->newer = e->newer;
        else
            oldest_ = e->newer;
        e->newer = e->older = nullptr;
    }

    void remove(ResidentImageEntry* e)
    {
        unlinkRecency(e);
        // Looks the node up by key, so key must still be the one the entry was inserted under.
        map_.remove(map_.find(e->key));
        releaseInterface(e->slot);
        e->keyCopy = kFreedKey;
        e->nextFree = freeList_;
        freeList_ = e;
        --count_;
    }

    OwnedCriticalSection lock_;
    std::uint32_t limit_ = 0;
    std::uint32_t count_ = 0;
    Holder<IResidentImageLoader> loader_;
    IdMap<ResidentImageEntry*> map_;
    ResidentImageEntry* newest_ = nullptr;
    ResidentImageEntry* oldest_ = nullptr;
    ChunkedArray<ResidentImageEntry, 1024> store_;
    // Singly linked through nextFree; the entries on it are in neither the map nor the recency
    // list.
    ResidentImageEntry* freeList_ = nullptr;
};

} // namespace

// The cast is unchecked, so slot must be null or a LoadOnceSlot.
std::uint32_t loadOnceSlotArrivals(ILoadOnceSlot* slot)
{
    return slot ? static_cast<LoadOnceSlot*>(slot)->arrivals() : 0;
}

HRESULT createResidentImageTable(IResidentImageTable** out, std::uint32_t limit, IResidentImageLoader* loader)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IResidentImageTable, ResidentImageTable>(out, limit, loader);
}

} // namespace vm
