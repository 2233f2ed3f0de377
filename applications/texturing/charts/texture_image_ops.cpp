/*
 * Works on plain arrays without allocating: one function reduces packed pixels channel by channel,
 * the other replaces a box in place by the bounds of its moved corners.
 */
#include "applications/texturing/charts/texture_image_ops.h"

namespace vm {

void averageRgba2x2(std::uint32_t width, std::uint32_t height, const std::uint32_t* source, std::uint32_t* destination)
{
    const std::uint32_t w = width / 2, h = height / 2;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The row offset is formed in 64 bits, as 2 * y * width can pass 32 bits. Source rows
            // keep the full width, so an odd last column is stepped over.
            const std::uint32_t* top = source + std::uint64_t(2 * y) * width + 2 * x;
            const std::uint32_t* bottom = top + width;
            const std::uint32_t p[4] = {top[0], top[1], bottom[0], bottom[1]};
            std::uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = 0;
                for (std::uint32_t q : p)
                    sum += (q >> shift) & 0xFFu;
                out |= (sum / 4) << shift;
            }
            destination[std::uint64_t(y) * w + x] = out;
        }
}

void transformBoxAffine(const double transform[12], float box[6])
{
    float m[12];
    for (int k = 0; k < 12; ++k)
        m[k] = static_cast<float>(transform[k]);
    // All corners are computed before box is overwritten, since it is input and output. Bits of c
    // pick the sides: c = 5 takes max x, min y, max z.
    float corners[8][3];
    for (int c = 0; c < 8; ++c) {
        const float x = box[(c & 1) ? 3 : 0], y = box[(c & 2) ? 4 : 1], z = box[(c & 4) ? 5 : 2];
        for (int r = 0; r < 3; ++r)
            corners[c][r] = m[3 * r] * x + m[3 * r + 1] * y + m[3 * r + 2] * z + m[9 + r];
    }
    for (int k = 0; k < 3; ++k) {
        box[k] = 3.4028235e38f;
        box[3 + k] = -3.4028235e38f;
    }
    for (const auto& c : corners)
        for (int k = 0; k < 3; ++k) {
            box[k] = c[k] < box[k] ? c[k] : box[k];
            box[3 + k] = c[k] > box[3 + k] ? c[k] : box[3 + k];
        }
}

} // namespace vm
