// A fixed-capacity list of owning interface pointers, filled once and then
// read; the residency manager takes its items from one.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IInterfaceList : IUnknown {
    static constexpr IID IID_ = makeGuid("1E4093AF-623C-4EA9-A934-0BA0D229966B");

    // E_UNEXPECTED for an index not below the count, E_POINTER for a null
    // out pointer, E_FAIL for an empty slot; else the item with a reference.
    virtual HRESULT GetItem(std::uint32_t index, IUnknown** out) = 0;
    // E_UNEXPECTED when the list is full; else stores the item (with a
    // reference) at the end.
    virtual HRESULT Add(IUnknown* item) = 0;
    virtual std::uint32_t GetCount() = 0;
};

// E_INVALIDARG above 2^60 - 1 slots, E_OUTOFMEMORY.
HRESULT createInterfaceList(IInterfaceList** out, std::uint64_t capacity);

} // namespace vm
