// A set of texts as an interface object, for callers that only need to ask
// "seen this name before?" across module boundaries.
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

struct IStringSet : IUnknown {
    static constexpr IID IID_ = makeGuid("A0C76C2B-BCFC-456E-9AFD-DD5D910A1813");

    // Stores a copy of the text (null is a member like any other). An equal
    // text already present is stored again; callers that care ask first.
    virtual HRESULT Add(const char16_t* text) = 0;
    // Case-sensitive membership. Answers false when it cannot tell (no
    // memory for the lookup key).
    virtual bool Contains(const char16_t* text) = 0;
};

// A new empty set holding one reference for the caller.
HRESULT createStringSet(IStringSet** out);

} // namespace vm
