// Copying an inclusive rectangle of pixels between two packed pixel blocks,
// for the raster code that assembles images from pieces (tile pyramids,
// texture pages). Nothing is checked: the caller sizes both blocks.
#pragma once

#include <cstdint>

namespace vm {

// Copies rows y0 ... y1 of `source`, each (x1 - x0 + 1) pixels of
// `bytesPerPixel` bytes starting at column x0, to `destination` at column
// `destinationX` and rows `destinationY` onwards. Row lengths are in pixels.
// Nothing is copied when y1 < y0 or x1 < x0.
void copyPixelRectangle(std::uint32_t bytesPerPixel, const void* source, std::uint32_t x0, std::uint32_t y0,
                        std::uint32_t x1, std::uint32_t y1, std::uint32_t sourceRowLength, std::uint32_t destinationX,
                        std::uint32_t destinationY, std::uint32_t destinationRowLength, void* destination);

} // namespace vm
