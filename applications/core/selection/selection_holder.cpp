/*
 * Stores one current object and runs changes and candidates through two lists of registered
 * callbacks. Set replaces the object and then tells the listeners; Filter does not touch the
 * stored object, so a caller that wants the filtered candidate kept has to pass it to Set. Both
 * walks go from the last entry to the first and check the list size again at each step, since a
 * callback may alter the list.
 */
#include "applications/core/selection/selection_holder.h"

#include "applications/core/containers/interface_array.h"

namespace vm {

namespace {

// Duplicates are not looked for, so an item added twice is called twice and takes two removals.
template <class I>
HRESULT addTo(InterfaceArray<I>& array, I* item)
{
    if (!item)
        return E_INVALIDARG;
    Holder<I> held(item);
    return array.push(held);
}

// The first slot holding exactly the pointer goes; the later slots move down
// one place so the order of the rest is kept.
template <class I>
HRESULT removeFrom(InterfaceArray<I>& array, I* item)
{
    if (!item)
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < array.size(); ++i)
        if (array[i] == item)
            return array.removeAt(i);
    return S_FALSE;
}

class SelectionHolder final : public ComObject<SelectionHolder, IHighlightHolder> {
public:
    HRESULT init(const IID& identity)
    {
        identity_ = identity;
        return S_OK;
    }

    // Only the exact identity is answered: a highlight holder refuses the selection holder's id
    // although its class derives from that interface. A null out makes this a yes-or-no question
    // that takes no reference.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid != identity_ && iid != IID_IUnknown)
            return E_NOINTERFACE;
        if (out) {
            *out = static_cast<ISelectionHolder*>(this);
            AddRef();
        }
        return S_OK;
    }

    HRESULT Get(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = current_.get();
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }

    HRESULT Set(IUnknown* object) override
    {
        // Stored before anyone is told, so a listener that calls Get sees the new object.
        current_.retain(object);
        // A listener may remove listeners while it is told: indices are
        // checked again and each listener is held for its call.
        const std::uint64_t n = listeners_.size();
        // With listeners a, b, c, the last may remove itself and b and a are still reached. If c
        // removes b as well, index 1 is past the new size and is skipped, and a is told next.
        for (std::uint64_t i = n; i-- > 0;) {
            if (i >= listeners_.size())
                continue;
            Holder<ISelectionListener> listener(listeners_[i]);
            VM_RETURN_IF_FAILED(listener->OnChanged(object));
        }
        return S_OK;
    }

    HRESULT AddListener(ISelectionListener* listener) override { return addTo(listeners_, listener); }
    HRESULT RemoveListener(ISelectionListener* listener) override { return removeFrom(listeners_, listener); }

    HRESULT Filter(IUnknown* candidate, IUnknown** out) override
    {
        if (!candidate)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        Holder<IUnknown> current(candidate);
        for (std::uint64_t i = filters_.size(); i-- > 0;) {
            if (i >= filters_.size())
                continue;
            Holder<ISelectionFilter> filter(filters_[i]);
            IUnknown* replacement = nullptr;
            const HRESULT hr = filter->Apply(current.get(), &replacement);
            if (FAILED(hr)) {
                // Whatever a failing filter handed out is not ours to keep.
                if (replacement)
                    replacement->Release();
                // The filter does not apply, so the candidate goes on unchanged to the next older
                // filter.
                if (hr == E_NOTIMPL)
                    continue;
                return hr;
            }
            // Takes over the filter's reference without adding one. A null replacement does not
            // end the chain: the older filters are called with null, and E_FAIL follows only if
            // the final result is null.
            current.attach(replacement);
        }
        if (!current)
            return E_FAIL;
        *out = current.detach();
        return S_OK;
    }

    HRESULT AddFilter(ISelectionFilter* filter) override { return addTo(filters_, filter); }
    HRESULT RemoveFilter(ISelectionFilter* filter) override { return removeFrom(filters_, filter); }

private:
    IID identity_ = ISelectionHolder::IID_;
    Holder<IUnknown> current_;
    InterfaceArray<ISelectionListener> listeners_;
    InterfaceArray<ISelectionFilter> filters_;
};

} // namespace

HRESULT createSelectionHolder(ISelectionHolder** out)
{
    return createObject<ISelectionHolder, SelectionHolder>(out, ISelectionHolder::IID_);
}

HRESULT createHighlightHolder(IHighlightHolder** out)
{
    return createObject<IHighlightHolder, SelectionHolder>(out, IHighlightHolder::IID_);
}

} // namespace vm
