// What the 3-D commands ask of the application's pivot object beyond its
// frame (selection_frame_source.h): the box of the current selection, and
// the list of sources the object asks, newest first, for its answers. The
// pivot node's source joins that list while a placed pivot exists, so
// that frames asked with the pivot bit centre on it.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// A box along the axes of a frame: min and max in frame coordinates, the
// frame's unit axes in rows 0 to 2 and its origin in row 3.
struct alignas(16) SelectionBounds {
    float min[4];
    float max[4];
    float frame[16];
};
static_assert(sizeof(SelectionBounds) == 96);

struct ISelectionBoundsSource : IUnknown {
    static constexpr IID IID_ = makeGuid("B3E1D6A2-4C7F-4E89-A0D5-6F2B8C93E174");
    // The box of the current selection (`frameType` 0: the object's default
    // type; `reference` the camera or node the axes may follow). S_OK with
    // a box, S_FALSE when nothing is selected, E_FAIL when no source
    // answers; E_POINTER for a null out.
    virtual HRESULT computeSelectionBounds(std::uint32_t frameType, IUnknown* reference, SelectionBounds* out) = 0;
};

struct IPivotSourceList : IUnknown {
    static constexpr IID IID_ = makeGuid("4A9C2E61-D83B-4F07-9E16-B5C07A2F48D3");
    virtual std::uint32_t getSourceCount() = 0;
    // With a reference. E_POINTER for a null out, E_INVALIDARG at or past
    // the count, E_FAIL for an empty entry.
    virtual HRESULT getSource(std::uint32_t index, IUnknown** out) = 0;
    // Appends the source (the newest is asked first).
    virtual HRESULT addSource(IUnknown* source) = 0;
    // E_FAIL when the source is not in the list.
    virtual HRESULT removeSource(IUnknown* source) = 0;
};

} // namespace vm
