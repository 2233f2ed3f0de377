/*
 * Implements the cache as a doubly linked list ordered by last use, newest at the head, with
 * entries taken from chunked storage. Get scans the list for a current value and moves it to the
 * front; otherwise it has the key create one, links it in and trims from the tail. Dropped entries
 * go to a free list for reuse. The private helpers take no lock themselves: Get and Clear hold it
 * around them, and the destructor runs without it.
 */
#include "applications/core/cache/object_cache.h"

#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/chunked_array.h"
#include "platform/tick.h"

namespace vm {

namespace {

struct CacheEntry {
    std::uintptr_t kind;
    std::uint32_t stamp;
    // The size counted in when the value came in, so that a value whose
    // answer changes later cannot throw the total off.
    std::uint32_t size;
    IObjectCacheValue* value; // one reference while linked
    CacheEntry* previous;
    CacheEntry* next;
};

class ObjectCache final : public ComObject<ObjectCache, IObjectCache> {
public:
    HRESULT init()
    {
        if (initialised_)
            return E_UNEXPECTED;
        const HRESULT hr = initOwnedCriticalSection(lock_);
        if (FAILED(hr))
            return hr == E_UNEXPECTED ? hr : E_OUTOFMEMORY;
        initialised_ = true;
        return S_OK;
    }

    ~ObjectCache() override
    {
        if (initialised_)
            releaseAll();
        deleteOwnedCriticalSection(lock_);
    }

    HRESULT Get(IObjectCacheKey* key, IObjectCacheValue** out) override
    {
        if (!key)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        LockGuard guard(lock_);
        const std::uintptr_t kind = key->GetKind();
        for (CacheEntry* entry = head_; entry; entry = entry->next) {
            // The kind is compared first, so IsFor sees only keys of the entry's own kind.
            if (entry->kind != kind || !entry->value->IsFor(key))
                continue;
            if (key->IsCurrent(entry->value)) {
                entry->stamp = tickCount();
                unlink(entry);
                linkFront(entry);
                entry->value->AddRef();
                *out = entry->value;
                return S_OK;
            }
            // A stale match is dropped before its replacement is made, so if CreateValue then
            // fails the old value is gone too.
            drop(entry);
            break;
        }

        // Declared after the guard and so destroyed before it: on a failure below, the value is
        // released while the lock is still held.
        Holder<IObjectCacheValue> made;
        VM_RETURN_IF_FAILED(key->CreateValue(made.put()));
        // A key that reports success without a value has nothing to cache.
        if (!made)
            return E_FAIL;
        CacheEntry* entry = nullptr;
        VM_RETURN_IF_FAILED(takeEntry(&entry));
        entry->kind = kind;
        entry->stamp = tickCount();
        entry->size = made->GetSize();
        entry->value = made.get();
        // The list gets its own reference; the one in made goes to the caller through detach.
        entry->value->AddRef();
        linkFront(entry);
        ++count_;
        total_ += entry->size;
        // The new entry was stamped just now, so trimming spares it even when it alone exceeds the
        // budget.
        trim();
        *out = made.detach();
        return S_OK;
    }

    bool Contains(IObjectCacheKey* key) override
    {
        if (!key)
            return false;
        LockGuard guard(lock_);
        const std::uintptr_t kind = key->GetKind();
        for (CacheEntry* entry = head_; entry; entry = entry->next)
            if (entry->kind == kind && entry->value->IsFor(key))
                return true;
        return false;
    }

    HRESULT Clear() override
    {
        LockGuard guard(lock_);
        releaseAll();
        return S_OK;
    }

private:
    void linkFront(CacheEntry* entry)
    {
        entry->previous = nullptr;
        entry->next = head_;
        if (head_)
            head_->previous = entry;
        else
            tail_ = entry;
        head_ = entry;
    }

    void unlink(CacheEntry* entry)
    {
        if (entry->previous)
            entry->previous->next = entry->next;
        else
            head_ = entry->next;
        if (entry->next)
            entry->next->previous = entry->previous;
        else
            tail_ = entry->previous;
        entry->previous = nullptr;
        entry->next = nullptr;
    }

    // Unlinks the entry, takes its value out of the totals, puts the entry
    // on the free list and only then releases the value, so whatever the
    // release runs sees a consistent cache.
    void drop(CacheEntry* entry)
    {
        unlink(entry);
        total_ -= entry->size;
        --count_;
        IObjectCacheValue* value = entry->value;
        entry->value = nullptr;
        entry->next = freeList_;
        freeList_ = entry;
        value->Release();
    }

    HRESULT takeEntry(CacheEntry** out)
    {
        // A recycled entry has leftover fields and a new one is uninitialised, so Get has to fill
        // in every field before the entry is read.
        if (freeList_) {
            *out = freeList_;
            freeList_ = freeList_->next;
            return S_OK;
        }
        return entries_.takeNextSlot(out);
    }

    void trim()
    {
        const std::uint32_t now = tickCount();
        while ((count_ > kObjectCacheMaxEntries || total_ > kObjectCacheMaxBytes) && tail_) {
            // Unsigned subtraction survives the tick counter's wrap: stamp 0xFFFFFFF0 and now 0x10
            // give 32 ms. The tail is the least recently used entry, so once it is protected the
            // loop can stop. At exactly 10000 ms an entry may go.
            if (std::uint32_t(now - tail_->stamp) < kObjectCacheProtectionMs)
                break;
            drop(tail_);
        }
    }

    void releaseAll()
    {
        // The list is detached and the totals zeroed before the first Release, so code run by a
        // release finds the cache empty and not half torn down.
        CacheEntry* entry = head_;
        head_ = nullptr;
        tail_ = nullptr;
        // Free entries live in the same chunks that entries_.free() gives back, so this list must
        // go as well.
        freeList_ = nullptr;
        count_ = 0;
        total_ = 0;
        while (entry) {
            CacheEntry* following = entry->next;
            IObjectCacheValue* value = entry->value;
            entry->value = nullptr;
            value->Release();
            entry = following;
        }
        entries_.free();
    }

    OwnedCriticalSection lock_;
    bool initialised_ = false;
    std::uint32_t count_ = 0;
    // 64-bit, so values of up to 4 GiB each cannot wrap the total.
    std::uint64_t total_ = 0;
    CacheEntry* head_ = nullptr;
    CacheEntry* tail_ = nullptr;
    CacheEntry* freeList_ = nullptr;
    ChunkedArray<CacheEntry, 256> entries_;
};

} // namespace

HRESULT createObjectCache(IObjectCache** out) { return createObject<IObjectCache, ObjectCache>(out); }

} // namespace vm
