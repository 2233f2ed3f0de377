// Little-endian words in byte buffers: the order of every file the program
// writes (registry values, streams, feature blocks, caches, bitmaps),
// whatever the byte order of the machine.
#pragma once

#include <cstdint>

namespace vm {

inline std::uint16_t loadLe16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

inline std::uint32_t loadLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t loadLe64(const std::uint8_t* p)
{
    return std::uint64_t(loadLe32(p)) | std::uint64_t(loadLe32(p + 4)) << 32;
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

inline void storeLe64(std::uint8_t* p, std::uint64_t v)
{
    storeLe32(p, std::uint32_t(v));
    storeLe32(p + 4, std::uint32_t(v >> 32));
}

} // namespace vm
