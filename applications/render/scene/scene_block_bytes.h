// The byte size of a block that a caller sizes by a count (records,
// texels). The product is taken in 64 bits and must fit the 32-bit sizes
// the renderer's buffers and textures are made with, so a count too large
// is refused as out of memory instead of wrapping into a small block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vm {

inline bool sceneBlockBytes(std::uint64_t count, std::uint64_t elementSize, std::size_t* bytes)
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    if (elementSize != 0 && count > kLargest / elementSize)
        return false;
    *bytes = static_cast<std::size_t>(count * elementSize);
    return true;
}

} // namespace vm
