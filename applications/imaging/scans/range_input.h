// IRangeInput: how the reconstruction tells its range inputs apart (laser
// scans, raster grids): each names its kind with a GUID and carries a
// descriptor of nine 32-bit values, chosen by its creator, whose meaning
// depends on that kind and which is handed out unchanged.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct RangeDescriptor {
    std::uint32_t values[9];
};
static_assert(sizeof(RangeDescriptor) == 36);

struct IRangeInput : IUnknown {
    static constexpr IID IID_ = makeGuid("8ECD9E57-894F-42F3-9B31-1F4B4ACA6FDB");
    // Writes the kind GUID and returns `out`.
    virtual GUID* getKind(GUID* out) = 0;
    // E_POINTER for a null out.
    virtual HRESULT getDescriptor(RangeDescriptor* out) = 0;
};

} // namespace vm
