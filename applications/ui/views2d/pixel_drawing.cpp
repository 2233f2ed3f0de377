#include "applications/ui/views2d/pixel_drawing.h"

namespace vm {

std::uint32_t blendRgb(std::uint32_t a, std::uint32_t b, float t)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float mixed = static_cast<float>((b >> shift) & 0xFFu) * t +
                            static_cast<float>((a >> shift) & 0xFFu) * (1.0f - t);
        result |= (static_cast<std::uint32_t>(static_cast<int>(mixed)) & 0xFFu) << shift;
    }
    return result;
}

} // namespace vm
