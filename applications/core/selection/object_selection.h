// The value of the current selection: an ordered list of members, each
// normally a per-kind id set (or a model selection), sometimes any other
// object. A selection is never changed once made; every change builds a
// new one, so selections are shared by reference between threads.
//
// The holders keep an `IObjectSelection` as the current selection; the
// highlight holder keeps the hot items themselves. `queryHeldObject` reads
// a kind out of either form.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>

namespace vm {

struct IObjectSelection : IUnknown {
    static constexpr IID IID_ = makeGuid("EE26DC74-FA34-4F87-B5DE-EA5F9A127331");

    // The first member, in order, that answers `iid`: its result and
    // pointer. E_FAIL when no member answers.
    virtual HRESULT QueryMember(const IID& iid, void** out) = 0;
    // The member with one reference. E_POINTER for a null out, E_INVALIDARG
    // past the count, E_FAIL for a null member.
    virtual HRESULT Item(std::uint64_t index, IUnknown** out) = 0;
    virtual std::uint64_t Count() = 0;
    // Whether a member is that very pointer.
    virtual bool Has(IUnknown* member) = 0;
};

// A selection of the `count` members in order (each takes a reference; a
// null member is kept as null). E_POINTER for a null out, E_INVALIDARG for
// null members with a nonzero count or a count whose array would overflow,
// E_OUTOFMEMORY.
HRESULT createObjectSelection(IObjectSelection** out, std::uint64_t count, IUnknown* const* members);

// `held` answering `iid`: a selection's first member that answers it, or
// any other object's own answer. E_POINTER for a null out, E_FAIL for a
// null `held` or when nothing answers.
HRESULT queryHeldObject(IUnknown* held, const IID& iid, void** out);

// The selection without the ids of `ids` in its members of the same kind
// (a member left empty is dropped). The same object, with a new reference,
// when no member loses an id. E_POINTER for a null out, E_INVALIDARG for a
// null selection or set; a member's set operation failure as it came.
HRESULT removeIdsFromSelection(IObjectSelection* selection, ISelectionSet* ids, IObjectSelection** out);

} // namespace vm
