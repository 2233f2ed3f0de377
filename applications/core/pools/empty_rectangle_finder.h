// The free-rectangle finder of the texture packers: over a 1-bit occupancy
// grid (a texture page's tiles) it hands out, one after another, the
// largest axis-aligned rectangles of free cells of at least a minimum size,
// each marked occupied before the next search, so that they never overlap.
//
// Grid: H rows of W bits with no padding between rows; bit k = row x W +
// column is bit k mod 8 of byte k / 8; a set bit is an occupied cell.
// Search: per cell the number of free cells ending there counted downwards
// (a table of W + 1 columns, the last always 0), scanned row by row with a
// stack of open column starts. Ties keep the rectangle found first: rows
// from the top, then in the order the stack unwinds within a row.
//
// Threads: one thread at a time per finder.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// x1 and y1 exclusive; direction is always 1 (filled from the top).
struct EmptyRectangle {
    std::uint32_t x0;
    std::uint32_t y0;
    std::uint32_t x1;
    std::uint32_t y1;
    std::uint32_t direction;
};
static_assert(sizeof(EmptyRectangle) == 20);

struct IEmptyRectangleFinder : IUnknown {
    static constexpr IID IID_ = makeGuid("0A2F7877-2436-48ED-906F-AFF5C0E8B35F");

    // Up to maxCount rectangles, each the largest left after the ones
    // before it, while the time spent searching stays below `timeLimit`
    // seconds (0 searches nothing). The array is the finder's and valid
    // until its next FindMany. E_INVALIDARG for a zero minimum, a negative
    // or NaN limit or a null out pointer.
    virtual HRESULT FindMany(std::uint32_t minWidth, std::uint32_t minHeight, double timeLimit, std::uint32_t maxCount,
                             std::uint32_t* count, const EmptyRectangle** rectangles) = 0;
    // S_OK with the largest free rectangle of at least the minimum size,
    // S_FALSE when there is none; E_INVALIDARG for a null out pointer. The
    // rectangle counts as occupied from the next call on.
    virtual HRESULT FindLargest(EmptyRectangle* out, std::uint32_t minWidth, std::uint32_t minHeight) = 0;
};

// E_INVALIDARG for null bits or a zero side, E_OUTOFMEMORY, E_POINTER for
// a null out. The bits are read once, at creation.
HRESULT createEmptyRectangleFinder(IEmptyRectangleFinder** out, std::uint32_t width, std::uint32_t height,
                                   const std::uint8_t* bits);

} // namespace vm
