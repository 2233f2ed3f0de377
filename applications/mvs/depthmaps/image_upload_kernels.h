// The per-pixel work of the image upload, shared by its kernels and the
// tests: the colour conversion to luma and chroma, the 3 x 3 smoothing and
// the texture scale of the fourth channel. Texels are read through a fetch
// (x, y) -> cuda::Float4 in byte units (0..255) that clamps at the border,
// as the point-sampled, element-type texture of the kernels does.
//
// Arithmetic is single precision; every conversion to 8 bits saturates and
// then truncates toward zero.
#pragma once

#include "platform/cuda/cuda_types.h"

#include <cmath>
#include <cstdint>

namespace vm {

// The fourth channel of a pixel that must not be used.
inline constexpr std::uint8_t kUnusablePixel = 255;
// The fourth channel of a usable pixel before the texture-scale pass.
inline constexpr std::uint8_t kValidAlpha = 10;

namespace upload_detail {

inline std::uint8_t truncatedByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(value);
}

// value / 255 saturated to 0..1, times 255, truncated.
inline std::uint8_t normalizedByte(float value)
{
    float v = value / 255.0f;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return truncatedByte(v * 255.0f);
}

} // namespace upload_detail

// BT.601 full range, channel 2 red, 1 green, 0 blue; alpha 0 gives 255,
// any other alpha `validAlpha`.
inline cuda::Uchar4 lumaChromaTexel(cuda::Uchar4 in, std::uint8_t validAlpha)
{
    const float c0 = in.x;
    const float c1 = in.y;
    const float c2 = in.z;
    const float y = 0.299f * c2 + 0.587f * c1 + 0.114f * c0;
    const float cb = 128.0f - 0.168736f * c2 - 0.331264f * c1 + 0.5f * c0;
    const float cr = 128.0f + 0.5f * c2 - 0.418688f * c1 - 0.081312f * c0;
    return {upload_detail::truncatedByte(y), upload_detail::truncatedByte(cb), upload_detail::truncatedByte(cr),
            in.w == 0 ? kUnusablePixel : validAlpha};
}

// The 1-2-1 binomial of channels 0 to 2 about (x, y); channel 3 is the
// centre's.
template <class Fetch>
cuda::Uchar4 smoothedTexel(const Fetch& fetch, int x, int y)
{
    static constexpr float kTaps[3] = {1.0f, 2.0f, 1.0f};
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const cuda::Float4 t = fetch(x + dx, y + dy);
            const float w = kTaps[dx + 1] * kTaps[dy + 1] / 16.0f;
            sum[0] += w * t.x;
            sum[1] += w * t.y;
            sum[2] += w * t.z;
        }
    const cuda::Float4 centre = fetch(x, y);
    return {upload_detail::normalizedByte(sum[0]), upload_detail::normalizedByte(sum[1]),
            upload_detail::normalizedByte(sum[2]), upload_detail::truncatedByte(centre.w)};
}

// The colour scale of a luma variance: 10 for strong texture, 30 at a
// variance of 30, at most 48 for flat surroundings.
inline float colourScaleForVariance(float variance)
{
    const float scale = 50.0f - 40.0f / (1.0f + std::exp(10.0f * (30.0f - variance) / 60.0f));
    return scale < 48.0f ? scale : 48.0f;
}

// The fourth channel the texture-scale pass gives the pixel (x, y) before
// the conversion to 8 bits: 255 for a pixel already unusable, for
// surroundings with no weight, and for a low-variance pixel beside a much
// more varied quadrant; otherwise colourScaleForVariance of the weighted
// luma variance of a 33 x 33 window sampled at every second pixel, whose
// weights fall with the colour distance to the centre and with the ring.
template <class Fetch>
float textureScaleValue(const Fetch& fetch, int x, int y)
{
    const cuda::Float4 c = fetch(x, y);
    if (c.w == 255.0f)
        return 255.0f;
    float sw[4] = {0, 0, 0, 0};
    float ss[4] = {0, 0, 0, 0};
    float sq[4] = {0, 0, 0, 0};
    for (int j = -8; j <= 8; ++j)
        for (int i = -8; i <= 8; ++i) {
            const cuda::Float4 s = fetch(x + 2 * i, y + 2 * j);
            const int ai = i < 0 ? -i : i;
            const int aj = j < 0 ? -j : j;
            const int ring = ai > aj ? ai : aj;
            const float d0 = c.x - s.x;
            const float d1 = c.y - s.y;
            const float d2 = c.z - s.z;
            const float d = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            const float w = std::exp(-(d / 10.0f + static_cast<float>(8 - ring) / 8.5f));
            const int q = (j < 0 ? 0 : 2) + (i < 0 ? 0 : 1);
            sw[q] += w;
            ss[q] += w * s.x;
            sq[q] += w * s.x * s.x;
        }
    float minVar = 0.0f;
    float maxVar = 0.0f;
    for (int q = 0; q < 4; ++q) {
        const float mean = ss[q] / sw[q];
        const float var = sq[q] / sw[q] - mean * mean;
        if (q == 0 || var < minVar)
            minVar = var;
        if (q == 0 || var > maxVar)
            maxVar = var;
    }
    const float w = sw[0] + sw[1] + sw[2] + sw[3];
    float scale = 255.0f;
    bool low = true;
    if (w > 9.99999994e-09f) {
        const float mean = (ss[0] + ss[1] + ss[2] + ss[3]) / w;
        const float var = (sq[0] + sq[1] + sq[2] + sq[3]) / w - mean * mean;
        scale = colourScaleForVariance(var);
        low = var < 20.0f;
    }
    if (low && minVar < 5.0f && maxVar > 15.0f * minVar)
        scale = 255.0f;
    return scale;
}

// The texel the texture-scale pass writes.
template <class Fetch>
cuda::Uchar4 textureScaledTexel(const Fetch& fetch, int x, int y)
{
    const cuda::Float4 c = fetch(x, y);
    if (c.w == 255.0f)
        return {upload_detail::truncatedByte(c.x), upload_detail::truncatedByte(c.y),
                upload_detail::truncatedByte(c.z), kUnusablePixel};
    const float scale = textureScaleValue(fetch, x, y);
    return {upload_detail::normalizedByte(c.x), upload_detail::normalizedByte(c.y),
            upload_detail::normalizedByte(c.z), upload_detail::normalizedByte(scale)};
}

} // namespace vm
