// What the 3-D views ask of the pivot: the frame (unit axes in rows 0 to 2,
// origin in row 3) placed for the current selection. The application's
// pivot object answers it; the view commands take it with their inputs.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// Frame types: the low 16 bits choose the axes; with the pivot bit set, a
// pivot the user placed gives the origin.
namespace SelectionFrameType {
inline constexpr std::uint32_t PivotBit = 0x100000;
// Axes of the world, origin at the pivot: what the projection presets keep
// in place.
inline constexpr std::uint32_t PivotWorldAxes = 0x100001;
} // namespace SelectionFrameType

struct ISelectionFrameSource : IUnknown {
    static constexpr IID IID_ = makeGuid("5E2B9C14-7A63-4D1F-9B8E-2C41F0A6D937");
    // `reference` is the object the axes may follow (a view camera, or
    // null). E_POINTER for a null out; a failure leaves `out` unspecified.
    virtual HRESULT computeSelectionFrame(std::uint32_t frameType, IUnknown* reference, float out[16]) = 0;
};

// The pivot of the 3-D views, made over the selection holder: what the
// application context hands out through its pivot provider.
struct IPivot : IUnknown {
    static constexpr IID IID_ = makeGuid("D69931A3-5B49-4FFB-B3FE-33FF35FB43BF");
};

} // namespace vm
