// An item that can be loaded into memory and unloaded again, kept within a
// byte budget by the residency manager (the model-part holders of the
// reconstruction code implement it).
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IResidentItem : IUnknown {
    static constexpr IID IID_ = makeGuid("3CD057C1-5D28-4846-8781-FFC1D80BD960");

    // Bytes the item occupies when loaded.
    virtual std::uint64_t GetSize() = 0;
    virtual HRESULT Load() = 0;
    virtual HRESULT Unload() = 0;
    virtual bool IsLoaded() = 0;
};

} // namespace vm
