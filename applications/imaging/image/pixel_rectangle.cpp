/*
 * Copies a rectangle row by row, turning pixel coordinates into byte offsets in 64-bit arithmetic
 * so that large blocks do not wrap.
 */
#include "applications/imaging/image/pixel_rectangle.h"

#include <cstring>

namespace vm {

void copyPixelRectangle(std::uint32_t bytesPerPixel, const void* source, std::uint32_t x0, std::uint32_t y0,
                        std::uint32_t x1, std::uint32_t y1, std::uint32_t sourceRowLength, std::uint32_t destinationX,
                        std::uint32_t destinationY, std::uint32_t destinationRowLength, void* destination)
{
    if (y1 < y0 || x1 < x0)
        return;
    const std::uint64_t p = bytesPerPixel;
    const std::uint64_t rowBytes = (std::uint64_t(x1) - x0 + 1) * p;
    const auto* from = static_cast<const std::uint8_t*>(source);
    auto* to = static_cast<std::uint8_t*>(destination);
    // The 64-bit counter lets the loop end even when y1 is the largest 32-bit value, where a
    // 32-bit y would wrap to 0.
    for (std::uint64_t y = y0; y <= y1; ++y) {
        const std::uint64_t in = p * (x0 + y * sourceRowLength);
        const std::uint64_t out = p * (destinationX + (y - y0 + destinationY) * destinationRowLength);
        std::memmove(to + out, from + in, rowBytes);
    }
}

} // namespace vm
