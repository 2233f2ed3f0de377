// The per-pixel work of the image upload, shared by its kernels and the
// tests: the colour conversion to luma and chroma, the 3 x 3 smoothing and
// the texture scale of the fourth channel. Texels are read through a fetch
// (x, y) -> cuda::Float4 in byte units (0..255) that clamps at the border,
// as the point-sampled, element-type texture of the kernels does (the
// smoothing and texture-scale kernels read a plain copy of their image,
// clamped only near the border).
//
// Arithmetic is single precision; every conversion to 8 bits saturates and
// then truncates toward zero.
#pragma once

#include "platform/cuda/cuda_types.h"

#include <cmath>
#include <cstddef>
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

// The weight of one texture-scale sample: its squared colour distance to
// the centre and its ring (0 the centre's, 8 the outermost).
inline float textureScaleSampleWeight(float squaredDistance, int ring)
{
    const float d = std::sqrt(squaredDistance);
    return std::exp(-(d / 10.0f + static_cast<float>(8 - ring) / 8.5f));
}

// The pass's sample weights for whole squared distances below
// kTextureScaleTableDistances, one row per ring: entry (s, ring) is
// textureScaleSampleWeight(s, ring) bit for bit. Texels of an 8-bit image
// differ by whole numbers, so nearly every sample takes its weight from the
// table instead of a square root, two divisions and an exponential; any
// other distance is computed as before.
inline constexpr int kTextureScaleRings = 9;
inline constexpr int kTextureScaleTableDistances = 1 << 14;

struct TextureScaleWeightTable {
    const float* weights = nullptr;
    std::size_t rowFloats = 0; // the stride from one ring's row to the next

    float operator()(float squaredDistance, int ring) const
    {
        if (squaredDistance < static_cast<float>(kTextureScaleTableDistances)) {
            const int s = static_cast<int>(squaredDistance);
            if (static_cast<float>(s) == squaredDistance)
                return weights[static_cast<std::size_t>(ring) * rowFloats + static_cast<std::size_t>(s)];
        }
        return textureScaleSampleWeight(squaredDistance, ring);
    }
};

// Every sample's weight computed.
struct ComputedTextureScaleWeights {
    float operator()(float squaredDistance, int ring) const
    {
        return textureScaleSampleWeight(squaredDistance, ring);
    }
};

// The scale textureScaleValue gives from the four quadrants' sums of
// weights, luma and squared luma (upper left, upper right, lower left,
// lower right).
inline float textureScaleOfSums(const float sw[4], const float ss[4], const float sq[4])
{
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

// The texture-scale window's samples (i, j) in -8..8, added quadrant by
// quadrant in the order of the rows and columns (column 0 belongs to the
// right-hand quadrants, row 0 to the lower ones); a row of the upper half
// and one of the lower half are taken side by side. The one order of the
// pixel-by-pixel pass and of the runs, so their sums agree bit for bit.
template <class Sums, class Add>
[[gnu::always_inline]] inline void addTextureScaleQuadrants(Sums& q0, Sums& q1, Sums& q2, Sums& q3, const Add& add)
{
    for (int k = 0; k < 8; ++k) {
        const int upper = k - 8;
        const int lower = k;
        for (int i = 0; i < 8; ++i) {
            add(q0, i - 8, upper);
            add(q1, i, upper);
            add(q2, i - 8, lower);
            add(q3, i, lower);
        }
        add(q1, 8, upper);
        add(q3, 8, lower);
    }
    for (int i = 0; i < 8; ++i) {
        add(q2, i - 8, 8);
        add(q3, i, 8);
    }
    add(q3, 8, 8);
}

// The fourth channel the texture-scale pass gives the pixel (x, y) before
// the conversion to 8 bits: 255 for a pixel already unusable, for
// surroundings with no weight, and for a low-variance pixel beside a much
// more varied quadrant; otherwise colourScaleForVariance of the weighted
// luma variance of a 33 x 33 window sampled at every second pixel, whose
// weights fall with the colour distance to the centre and with the ring.
// `weight` (squared distance, ring) -> textureScaleSampleWeight's value.
template <class Fetch, class Weight = ComputedTextureScaleWeights>
float textureScaleValue(const Fetch& fetch, int x, int y, const Weight& weight = {})
{
    const cuda::Float4 c = fetch(x, y);
    if (c.w == 255.0f)
        return 255.0f;
    // Each quadrant's sums in its own named values, added in the order of
    // the rows and columns (column 0 belongs to the right-hand quadrants,
    // row 0 to the lower ones). The four quadrants' sums are independent,
    // so a row of the upper half and one of the lower half are taken side
    // by side.
    struct Sums {
        float w = 0, s = 0, q = 0;
    };
    const auto add = [&](Sums& sums, int i, int j) __attribute__((always_inline)) {
        const cuda::Float4 s = fetch(x + 2 * i, y + 2 * j);
        const int ai = i < 0 ? -i : i;
        const int aj = j < 0 ? -j : j;
        const int ring = ai > aj ? ai : aj;
        const float d0 = c.x - s.x;
        const float d1 = c.y - s.y;
        const float d2 = c.z - s.z;
        const float w = weight(d0 * d0 + d1 * d1 + d2 * d2, ring);
        sums.w += w;
        sums.s += w * s.x;
        sums.q += w * s.x * s.x;
    };
    Sums q0, q1, q2, q3; // upper left, upper right, lower left, lower right
    addTextureScaleQuadrants(q0, q1, q2, q3, add);
    const float sw[4] = {q0.w, q1.w, q2.w, q3.w};
    const float ss[4] = {q0.s, q1.s, q2.s, q3.s};
    const float sq[4] = {q0.q, q1.q, q2.q, q3.q};
    return textureScaleOfSums(sw, ss, sq);
}

// The texel the texture-scale pass writes.
template <class Fetch, class Weight = ComputedTextureScaleWeights>
cuda::Uchar4 textureScaledTexel(const Fetch& fetch, int x, int y, const Weight& weight = {})
{
    const cuda::Float4 c = fetch(x, y);
    if (c.w == 255.0f)
        return {upload_detail::truncatedByte(c.x), upload_detail::truncatedByte(c.y),
                upload_detail::truncatedByte(c.z), kUnusablePixel};
    const float scale = textureScaleValue(fetch, x, y, weight);
    return {upload_detail::normalizedByte(c.x), upload_detail::normalizedByte(c.y),
            upload_detail::normalizedByte(c.z), upload_detail::normalizedByte(scale)};
}

// Texels of a pitched uchar4 image read as the point-sampled, element-type
// texture reads them: clamped at the border (`Clamped`), or not where every
// read is known to be inside.
template <bool Clamped>
struct PitchedTexelFetch {
    const cuda::Uchar4* texels = nullptr;
    std::size_t pitch = 0; // texels from one row to the next
    int width = 0;
    int height = 0;

    [[gnu::always_inline]] cuda::Float4 operator()(int x, int y) const
    {
        if constexpr (Clamped) {
            x = x < 0 ? 0 : (x >= width ? width - 1 : x);
            y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        }
        const cuda::Uchar4 t = texels[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x)];
        return {static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.z), static_cast<float>(t.w)};
    }
};

// smoothedTexel of texel (x, y) of a pitched image, the pixels whose whole
// 3 x 3 neighbourhood lies inside read without clamping.
inline cuda::Uchar4 pitchedSmoothedTexel(const cuda::Uchar4* texels, std::size_t pitch, int width, int height, int x,
                                         int y)
{
    if (x >= 1 && y >= 1 && x + 1 < width && y + 1 < height)
        return smoothedTexel(PitchedTexelFetch<false>{texels, pitch, width, height}, x, y);
    return smoothedTexel(PitchedTexelFetch<true>{texels, pitch, width, height}, x, y);
}

// textureScaledTexel of texel (x, y) of a pitched image, the pixels whose
// whole window lies inside read without clamping.
template <class Weight>
cuda::Uchar4 pitchedTextureScaledTexel(const cuda::Uchar4* texels, std::size_t pitch, int width, int height, int x,
                                       int y, const Weight& weight)
{
    constexpr int kReach = 16;
    if (x >= kReach && y >= kReach && x + kReach < width && y + kReach < height)
        return textureScaledTexel(PitchedTexelFetch<false>{texels, pitch, width, height}, x, y, weight);
    return textureScaledTexel(PitchedTexelFetch<true>{texels, pitch, width, height}, x, y, weight);
}

// The texture-scale pass over runs of eight pixels of a row: the kernel
// gives each thread the pixels x .. x + 7 of row y. A run inside the image
// is computed side by side, one lane a pixel, each lane with the arithmetic
// of textureScaledTexel in the same order (the same bits; samples beyond the
// border clamped as the fetch clamps them, whole rows of eight read at once
// where the windows lie inside the image's columns); the run that the row's
// end cuts short pixel by pixel through pitchedTextureScaledTexel. The processor backend builds the
// side-by-side form for the x86-64 baseline and for AVX2 (no FMA); the
// choice is made once at run time.
inline constexpr int kTextureScaleRun = 8;

enum class TextureScaleInstructions : std::uint8_t { Baseline, Avx2 };

bool textureScaleInstructionsAvailable(TextureScaleInstructions instructions);
// AVX2 where the processor has it.
TextureScaleInstructions textureScaleInstructions();

// Writes the pass's texels of pixels x .. min(x + 8, width) - 1 of row y to
// out[0 ..] from the pitched image `texels` (`pitch` texels a row).
void textureScaledRun(const cuda::Uchar4* texels, std::size_t pitch, int width, int height, int x, int y,
                      const TextureScaleWeightTable& weight, cuda::Uchar4* out,
                      TextureScaleInstructions instructions = textureScaleInstructions());

} // namespace vm
