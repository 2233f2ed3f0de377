/*
 * Builds and reads lists of reference-counted objects that are filled once, through the factory,
 * and have no method to change them later. Taking ids out therefore means collecting the surviving
 * members in a local array and handing that to the same factory. A lookup by interface searches
 * the list when the held object is one, and otherwise asks the object itself.
 */
#include "applications/core/selection/object_selection.h"

#include "applications/core/containers/interface_array.h"

#include <cstring>

namespace vm {

namespace {

class ObjectSelection final : public ComObject<ObjectSelection, IObjectSelection> {
public:
    HRESULT init(std::uint64_t count, IUnknown* const* members)
    {
        if (count > InterfaceArray<IUnknown>::kMaxCount)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(members_.reserve(count));
        for (std::uint64_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(members_.set(i, members[i]));
        return S_OK;
    }

    HRESULT QueryMember(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // With members null, A and B, where only B answers, the null is passed over, A's refusal
        // clears the pointer again, and B's own success code is returned.
        for (IUnknown* member : members_) {
            if (!member)
                continue;
            const HRESULT hr = member->QueryInterface(iid, out);
            if (SUCCEEDED(hr))
                return hr;
            *out = nullptr;
        }
        return E_FAIL;
    }
    HRESULT Item(std::uint64_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= members_.size())
            return E_INVALIDARG;
        IUnknown* member = members_.get(index);
        if (!member)
            return E_FAIL;
        member->AddRef();
        *out = member;
        return S_OK;
    }
    std::uint64_t Count() override { return members_.size(); }
    bool Has(IUnknown* member) override
    {
        for (IUnknown* m : members_)
            if (m == member)
                return true;
        return false;
    }

private:
    // The destructor is private so that an instance cannot live on the stack or be deleted
    // directly; the base needs friendship to destroy it.
    friend class ComObject<ObjectSelection, IObjectSelection>;
    ~ObjectSelection() override = default;

    InterfaceArray<IUnknown> members_;
};

} // namespace

HRESULT createObjectSelection(IObjectSelection** out, std::uint64_t count, IUnknown* const* members)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (count && !members)
        return E_INVALIDARG;
    return createObject<IObjectSelection, ObjectSelection>(out, count, members);
}

HRESULT queryHeldObject(IUnknown* held, const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!held)
        return E_FAIL;
    // The borrowed pointer is not released here; the caller's reference on held keeps it alive for
    // the call.
    if (IObjectSelection* selection = borrowInterface<IObjectSelection>(held))
        return selection->QueryMember(iid, out);
    const HRESULT hr = held->QueryInterface(iid, out);
    // The object's own failure code is replaced by E_FAIL, the same answer a selection without a
    // match gives.
    if (FAILED(hr)) {
        *out = nullptr;
        return E_FAIL;
    }
    return hr;
}

HRESULT removeIdsFromSelection(IObjectSelection* selection, ISelectionSet* ids, IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection || !ids)
        return E_INVALIDARG;
    const std::uint64_t n = selection->Count();
    InterfaceArray<IUnknown> kept;
    bool changed = false;
    for (std::uint64_t i = 0; i < n; ++i) {
        Holder<IUnknown> member;
        VM_RETURN_IF_FAILED(selection->Item(i, member.put()));
        ISelectionSet* set = borrowInterface<ISelectionSet>(member.get());
        if (set && std::memcmp(&set->kind(), &ids->kind(), sizeof(GUID)) == 0) {
            Holder<ISelectionSet> rest;
            VM_RETURN_IF_FAILED(set->difference(ids, rest.put()));
            // Comparing counts is enough, as a difference only takes ids away: 1, 2, 3 without 2,
            // 5 leaves two ids and is a change, while without 7 it leaves three and the original
            // member stays.
            if (rest && rest->count() != set->count()) {
                // Set before the drop below; otherwise a selection whose only member was emptied
                // would come back unaltered instead of as an empty selection.
                changed = true;
                if (rest->count() == 0)
                    continue;
                member.retain(rest.get());
            }
        }
        VM_RETURN_IF_FAILED(kept.push(member));
    }
    if (!changed) {
        selection->AddRef();
        *out = selection;
        return S_OK;
    }
    return createObjectSelection(out, kept.size(), kept.data());
}

} // namespace vm
