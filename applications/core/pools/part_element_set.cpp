/*
 * Wraps the parts of a source as items that a residency manager can pin, and fills a part's
 * elements on first use. Acquiring through the manager only pins a part and reserves room for it;
 * EnsureLoaded does the loading itself, right after each pin. GetElement does not load, so the
 * part must have been loaded before. Each part guards its slots with its own lock, while the pin
 * counts live in the manager.
 */
#include "applications/core/pools/part_element_set.h"

#include "applications/core/pools/interface_list.h"
#include "applications/core/pools/residency_manager.h"
#include "platform/threading.h"

#include <new>

namespace vm {

namespace {

class PartElements final : public ComObject<PartElements, IPartElements, IResidentItem> {
public:
    HRESULT init(std::uint32_t part, IPartElementSource* source)
    {
        part_ = part;
        source_.retain(source);
        count_ = source->GetElementCount();
        if (count_ > 0) {
            // The trailing parentheses null every slot, and null is what marks a slot as empty.
            slots_ = new (std::nothrow) IUnknown*[count_]();
            if (!slots_)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    ~PartElements() override
    {
        unloadSlots();
        delete[] slots_;
    }

    HRESULT GetElement(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        // Held until after AddRef, so that an Unload on another thread cannot release the element
        // between the read and the new reference.
        std::lock_guard guard(lock_);
        if (index >= count_ || !slots_[index])
            return E_FAIL;
        *out = slots_[index];
        (*out)->AddRef();
        return S_OK;
    }

    // Each part weighs 1, so the manager's budget counts parts here, not bytes.
    std::uint64_t GetSize() override { return 1; }

    HRESULT Load() override
    {
        std::lock_guard guard(lock_);
        if (loadedLocked())
            return E_UNEXPECTED;
        for (std::uint32_t e = 0; e < count_; ++e) {
            IUnknown* element = nullptr;
            const HRESULT hr = source_->LoadElement(e, part_, &element);
            if (FAILED(hr)) {
                if (element)
                    element->Release();
                return hr;
            }
            releaseInterface(slots_[e]);
            // The slot takes over the reference that LoadElement handed out, hence no AddRef.
            slots_[e] = element;
        }
        return S_OK;
    }

    HRESULT Unload() override
    {
        std::lock_guard guard(lock_);
        unloadSlots();
        return S_OK;
    }

    bool IsLoaded() override
    {
        std::lock_guard guard(lock_);
        return loadedLocked();
    }

    // Loads the part unless it is loaded, with IsLoaded tested under the
    // part's guard, so two workers never load one part at once.
    HRESULT loadIfNeeded()
    {
        std::lock_guard guard(lock_);
        // Load takes lock_ again on this thread, so the lock must let its owner re-enter it.
        return loadedLocked() ? S_OK : Load();
    }

private:
    // Slot 0 answers for the whole part. A part with no elements never counts as loaded, and its
    // Load succeeds without doing anything.
    bool loadedLocked() const { return count_ > 0 && slots_[0] != nullptr; }
    void unloadSlots()
    {
        for (std::uint32_t e = 0; e < count_; ++e)
            releaseInterface(slots_[e]);
    }

    CriticalSection lock_{4000};
    std::uint32_t part_ = 0;
    Holder<IPartElementSource> source_;
    IUnknown** slots_ = nullptr;
    std::uint32_t count_ = 0;
};

class PartElementSet final : public ComObject<PartElementSet, IPartElementSet> {
public:
    HRESULT init(IPartElementSource* source)
    {
        const std::uint32_t partCount = source->GetPartCount();
        VM_RETURN_IF_FAILED(createInterfaceList(list_.put(), partCount));
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < partCount; ++i) {
            Holder<IPartElements> part;
            VM_RETURN_IF_FAILED((createObject<IPartElements, PartElements>(part.put(), i, source)));
            Holder<IResidentItem> item;
            VM_RETURN_IF_FAILED(part.queryTo(item));
            VM_RETURN_IF_FAILED(list_->Add(item.get()));
            total += item->GetSize();
        }
        total_ = total;
        // The spare unit keeps the manager from evicting: with 8 parts the budget passed is 9, and
        // even the last reservation, 7 + 1, stays below it.
        return createResidencyManager(manager_.put(), total + 1, list_.get());
    }

    HRESULT EnsureLoaded(std::uint32_t first, std::uint32_t count, std::uint32_t* pinned) override
    {
        if (pinned)
            *pinned = 0;
        if (count == 0 || first + count < first)
            return S_OK;
        HRESULT hr = S_OK;
        for (std::uint32_t i = first; i < first + count; ++i) {
            Holder<IResidentItem> item;
            hr = manager_->Acquire(i, item.put());
            if (FAILED(hr))
                return hr;
            // Counted before the load, because the pin exists even if loading fails. With first 4
            // and part 5 failing to load, *pinned is 2 and the caller releases parts 4 and 5.
            if (pinned)
                ++*pinned;
            // The cast holds because init puts nothing but PartElements into the manager's list.
            hr = static_cast<PartElements*>(item.get())->loadIfNeeded();
            if (FAILED(hr))
                return hr;
        }
        return hr;
    }

    HRESULT ReleaseRange(std::uint32_t first, std::uint32_t count) override
    {
        if (count == 0 || first + count < first)
            return S_OK;
        // The loop goes on after a failure so that the remaining parts still lose their pin; once
        // result holds a failure, later codes no longer replace it.
        HRESULT result = S_OK;
        for (std::uint32_t i = first; i < first + count; ++i) {
            const HRESULT hr = manager_->ReleaseItem(i);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
            else if (SUCCEEDED(result))
                result = hr;
        }
        return result;
    }

    HRESULT GetElement(std::uint32_t element, std::uint32_t part, IUnknown** out) override
    {
        Holder<IResidentItem> item;
        VM_RETURN_IF_FAILED(manager_->Acquire(part, item.put()));
        Holder<IPartElements> elements;
        HRESULT hr = item.queryTo(elements);
        if (SUCCEEDED(hr))
            hr = elements->GetElement(element, out);
        if (FAILED(hr))
            manager_->ReleaseItem(part); // a failed request leaves no pin behind
        return hr;
    }

private:
    Holder<IInterfaceList> list_;
    Holder<IResidencyManager> manager_;
    std::uint64_t total_ = 0;
};

} // namespace

HRESULT createPartElementSet(IPartElementSet** out, IPartElementSource* source)
{
    if (!source)
        return E_POINTER;
    return createObject<IPartElementSet, PartElementSet>(out, source);
}

} // namespace vm
