// Per-part element objects made resident on demand: a model's element
// source (for example its texture pages, part = page and element = layer)
// wrapped so that workers can load the elements of a range of parts, fetch
// single elements and release the parts again. A residency manager whose
// budget is the part count plus one tracks the pins, so a part stays loaded
// from its first use until the set is released.
//
// Loading a part is guarded per part: passes on different threads may begin
// the same parts at once, and only one of them loads each part.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/resident_item.h"

#include <cstdint>

namespace vm {

// What the model code offers; reached only through the set, never queried.
struct IPartElementSource : IUnknown {
    virtual std::uint32_t GetPartCount() = 0;
    // The same for every part.
    virtual std::uint32_t GetElementCount() = 0;
    // Hands out element `element` of part `part` with one reference.
    virtual HRESULT LoadElement(std::uint32_t element, std::uint32_t part, IUnknown** out) = 0;
};

struct IPartElements : IUnknown {
    static constexpr IID IID_ = makeGuid("593C3B9A-4964-4374-B6BE-38167EC51957");
    // E_POINTER for a null out, E_FAIL for an empty slot.
    virtual HRESULT GetElement(std::uint32_t index, IUnknown** out) = 0;
};

struct IPartElementSet : IUnknown {
    static constexpr IID IID_ = makeGuid("C7DF7287-51E4-4645-B612-7B315263FFA4");
    // Pins parts first .. first + count - 1 and loads those not loaded;
    // returns the first failure at once. *pinned (may be null) receives the
    // number of parts from `first` this call pinned, so that a caller whose
    // call failed releases exactly those. A count of 0, or a range that wraps
    // around, does nothing.
    virtual HRESULT EnsureLoaded(std::uint32_t first, std::uint32_t count, std::uint32_t* pinned = nullptr) = 0;
    // Ends one pin of each part of the range; the first failure or the last
    // result.
    virtual HRESULT ReleaseRange(std::uint32_t first, std::uint32_t count) = 0;
    // Pins the part and hands out the element; pair a successful call with
    // ReleaseRange (a failed one leaves no pin behind).
    virtual HRESULT GetElement(std::uint32_t element, std::uint32_t part, IUnknown** out) = 0;
};

// E_POINTER for null arguments; failures of the list, the manager or the
// allocation are returned.
HRESULT createPartElementSet(IPartElementSet** out, IPartElementSource* source);

} // namespace vm
