// The ordered list of 16-byte item ids that document entities carry, with a
// change counter their views compare to notice edits. Unlike the id sets it
// keeps order and repeats, and it is stored in the project as a
// count-prefixed array of 16-byte ids.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/guid.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IIdList : IUnknown {
    static constexpr IID IID_ = makeGuid("ACED3E90-51D9-474F-B3AE-C73BB00A60D4");

    // Appends without looking for an equal id. E_OUTOFMEMORY leaves the
    // list as it was (the counter has moved all the same).
    virtual HRESULT add(const GUID& id) = 0;
    // Removes the first equal id, keeping the order of the rest; E_FAIL
    // when absent. The counter moves either way.
    virtual HRESULT remove(const GUID& id) = 0;
    // Empties the list and frees its storage.
    virtual void clear() = 0;
    virtual std::uint32_t changeCount() = 0;
    // Drops the ids that no longer name an item of a component of the
    // registered application context; true when anything was dropped.
    // Without a context nothing can be checked and nothing is dropped.
    virtual bool prune() = 0;
    // The list's storage, valid until the next change.
    virtual void items(const GUID** first, std::uint32_t* count) = 0;
    virtual void noteChange() = 0;
};

// The list's persistence: a little-endian 64-bit count, then the ids.
struct IIdListStream : IUnknown {
    static constexpr IID IID_ = makeGuid("2A55FAD9-9A93-4B82-B39F-7D1648017AED");
    // Sets the counter to 1, then reads. A damaged or short stream is
    // refused with the list left as it was; more than 2^32 - 1 ids is
    // E_INVALIDARG.
    virtual HRESULT load(IStream* stream) = 0;
    virtual HRESULT save(IStream* stream) = 0;
};

// An empty list with change counter 1.
HRESULT createIdList(IIdList** out);

} // namespace vm
