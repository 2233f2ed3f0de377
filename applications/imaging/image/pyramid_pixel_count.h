// The size, in pixels, of the level buffer of an image pyramid whose sides
// halve by the rule of the masked RGBA pyramid of the image views: the next
// side is (side / 2 + 1) with its lowest bit cleared, while both sides stay
// above 2. Eight spare pixels are added.
#pragma once

#include <cstdint>

namespace vm {

// All arithmetic is unsigned 32-bit, as the buffer sizes are: a large image
// wraps rather than grows. `levels` counts the levels added before the last
// one; 0 is decremented past zero before it is tested and so sets no limit.
constexpr std::uint32_t pyramidPixelCount(std::uint32_t width, std::uint32_t height, std::uint32_t levels)
{
    std::uint32_t count = 8;
    while (width > 2 && height > 2) {
        count += width * height;
        width = (width / 2 + 1) & ~1u;
        height = (height / 2 + 1) & ~1u;
        if (--levels == 0)
            break;
    }
    return count + width * height;
}

} // namespace vm
