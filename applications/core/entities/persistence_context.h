// The small service directory through which entities reach objects that
// the project reader or writer registered while they load or save (for
// example the table that turns coordinate systems into indexes).
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

struct IPersistenceContext : IUnknown {
    static constexpr IID IID_ = makeGuid("CF933492-50E2-4127-9998-43386CB35859");

    // The object registered under the key, with a reference; E_FAIL when
    // none; E_POINTER for a null out.
    virtual HRESULT GetService(const GUID& key, IUnknown** out) = 0;
    // The latest registration of a key is the one found.
    virtual HRESULT RegisterService(const GUID& key, IUnknown* object) = 0;
};

} // namespace vm
