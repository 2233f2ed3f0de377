// Drawing into plain 32-bit pixel buffers in main memory (0xAARRGGBB
// words, top row first, stride = width), as the 2-D views, overlays and
// tool buttons do before presenting the buffer in one call.
#pragma once

#include <cstdint>

namespace vm {

// The per-byte mix b·t + a·(1 − t) of two pixel words, alpha included, in
// single precision and truncated.
std::uint32_t blendRgb(std::uint32_t a, std::uint32_t b, float t);

} // namespace vm
