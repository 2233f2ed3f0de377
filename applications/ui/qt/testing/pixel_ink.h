// What a drawing changed in a pixel buffer: the count of pixels that no
// longer hold the fill and the rectangle around them, in a rectangle type
// of the caller's with left, top, right and bottom.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

template <class Rect>
struct PixelInk {
    int count = 0;
    Rect box{1 << 20, 1 << 20, -1, -1};
};

template <class Rect>
PixelInk<Rect> inkOf(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t fill)
{
    PixelInk<Rect> ink;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == fill)
            continue;
        const int x = static_cast<int>(i) % width;
        const int y = static_cast<int>(i) / width;
        ++ink.count;
        ink.box = {std::min(ink.box.left, x), std::min(ink.box.top, y), std::max(ink.box.right, x + 1),
                   std::max(ink.box.bottom, y + 1)};
    }
    return ink;
}

} // namespace vm
