#include "applications/mvs/depthmaps/image_upload_kernels.h"

#include <cstring>

namespace vm {
namespace {

constexpr int kReach = 16; // the window's half side in pixels

#if defined(__x86_64__) && defined(__GNUC__)
#define VM_TEXTURE_SCALE_AVX2 1
#endif

// The eight-lane helpers below are always inlined into the two compiled
// forms, so no vector ever crosses a call: the baseline's note on how such
// calls would pass vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

using Lanes = float __attribute__((vector_size(32)));
using IntLanes = std::int32_t __attribute__((vector_size(32)));
static_assert(sizeof(Lanes) == kTextureScaleRun * sizeof(float));

// Eight texels from (x, y) on, as their packed 32-bit values.
[[gnu::always_inline]] inline IntLanes loadTexels(const cuda::Uchar4* texels, std::size_t pitch, int x, int y)
{
    IntLanes v;
    std::memcpy(&v, texels + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x), sizeof v);
    return v;
}

// Channel `shift / 8` of eight packed texels as floats.
[[gnu::always_inline]] inline Lanes channel(IntLanes texels, int shift)
{
    return __builtin_convertvector((texels >> shift) & 0xFF, Lanes);
}

// Eight texels from (x, y) on, each column clamped to the image as the
// fetch clamps it.
[[gnu::always_inline]] inline IntLanes loadClampedTexels(const cuda::Uchar4* texels, std::size_t pitch, int width,
                                                         int x, int y)
{
    std::int32_t lanes[kTextureScaleRun];
    const cuda::Uchar4* row = texels + static_cast<std::size_t>(y) * pitch;
    for (int l = 0; l < kTextureScaleRun; ++l) {
        const int column = x + l < 0 ? 0 : (x + l >= width ? width - 1 : x + l);
        std::memcpy(&lanes[l], row + column, sizeof lanes[l]);
    }
    IntLanes v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}

// The eight pixels x .. x + 7 of row y, all inside the image; rows beyond
// its top or bottom, and with `ClampColumns` columns beyond its sides, are
// clamped as the fetch clamps them. Lane l follows textureScaledTexel of
// pixel x + l step by step: the same samples, differences, products and sums
// in the same order.
template <bool ClampColumns>
[[gnu::always_inline]] inline void scaledRun(const cuda::Uchar4* texels, std::size_t pitch, int width, int height,
                                             int x, int y, const TextureScaleWeightTable& table, cuda::Uchar4* out)
{
    const IntLanes centre = loadTexels(texels, pitch, x, y);
    const Lanes cx = channel(centre, 0);
    const Lanes cy = channel(centre, 8);
    const Lanes cz = channel(centre, 16);
    struct Sums {
        Lanes w{}, s{}, q{};
    };
    const auto add = [&](Sums & sums, int i, int j) __attribute__((always_inline))
    {
        const int row = y + 2 * j < 0 ? 0 : (y + 2 * j >= height ? height - 1 : y + 2 * j);
        const IntLanes t = ClampColumns ? loadClampedTexels(texels, pitch, width, x + 2 * i, row)
                                        : loadTexels(texels, pitch, x + 2 * i, row);
        const Lanes sx = channel(t, 0);
        const Lanes d0 = cx - sx;
        const Lanes d1 = cy - channel(t, 8);
        const Lanes d2 = cz - channel(t, 16);
        const Lanes squared = d0 * d0 + d1 * d1 + d2 * d2;
        const int ai = i < 0 ? -i : i;
        const int aj = j < 0 ? -j : j;
        const int ring = ai > aj ? ai : aj;
        const float* weights = table.weights + static_cast<std::size_t>(ring) * table.rowFloats;
        // The table's entry where it holds the distance, as the weight
        // table's look-up decides it; the computed weight elsewhere.
        const IntLanes whole = __builtin_convertvector(squared, IntLanes);
        const IntLanes inTable = (squared < static_cast<float>(kTextureScaleTableDistances)) &
                                 (__builtin_convertvector(whole, Lanes) == squared);
        const IntLanes index = whole & inTable;
        Lanes w;
        for (int l = 0; l < kTextureScaleRun; ++l)
            w[l] = weights[index[l]];
        std::int32_t outside = 0;
        for (int l = 0; l < kTextureScaleRun; ++l)
            outside |= ~inTable[l];
        if (outside)
            for (int l = 0; l < kTextureScaleRun; ++l)
                if (!inTable[l])
                    w[l] = textureScaleSampleWeight(squared[l], ring);
        sums.w += w;
        sums.s += w * sx;
        sums.q += w * sx * sx;
    };
    Sums q0, q1, q2, q3; // upper left, upper right, lower left, lower right
    addTextureScaleQuadrants(q0, q1, q2, q3, add);
    for (int l = 0; l < kTextureScaleRun; ++l) {
        const cuda::Uchar4 c = texels[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x + l)];
        if (c.w == kUnusablePixel) {
            out[l] = c;
            continue;
        }
        const float sw[4] = {q0.w[l], q1.w[l], q2.w[l], q3.w[l]};
        const float ss[4] = {q0.s[l], q1.s[l], q2.s[l], q3.s[l]};
        const float sq[4] = {q0.q[l], q1.q[l], q2.q[l], q3.q[l]};
        const float scale = textureScaleOfSums(sw, ss, sq);
        out[l] = {upload_detail::normalizedByte(cx[l]), upload_detail::normalizedByte(cy[l]),
                  upload_detail::normalizedByte(cz[l]), upload_detail::normalizedByte(scale)};
    }
}

[[gnu::flatten]] void scaledRunBaseline(const cuda::Uchar4* texels, std::size_t pitch, int width, int height, int x,
                                        int y, const TextureScaleWeightTable& table, cuda::Uchar4* out,
                                        bool clampColumns)
{
    if (clampColumns)
        scaledRun<true>(texels, pitch, width, height, x, y, table, out);
    else
        scaledRun<false>(texels, pitch, width, height, x, y, table, out);
}

#if defined(VM_TEXTURE_SCALE_AVX2)
// AVX2 without FMA: with products never contracted into sums the lanes keep
// every rounding of the baseline.
[[gnu::flatten, gnu::target("avx2")]] void scaledRunAvx2(const cuda::Uchar4* texels, std::size_t pitch, int width,
                                                         int height, int x, int y, const TextureScaleWeightTable& table,
                                                         cuda::Uchar4* out, bool clampColumns)
{
    if (clampColumns)
        scaledRun<true>(texels, pitch, width, height, x, y, table, out);
    else
        scaledRun<false>(texels, pitch, width, height, x, y, table, out);
}
#endif

} // namespace

bool textureScaleInstructionsAvailable(TextureScaleInstructions instructions)
{
    if (instructions == TextureScaleInstructions::Baseline)
        return true;
#if defined(VM_TEXTURE_SCALE_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

TextureScaleInstructions textureScaleInstructions()
{
    static const TextureScaleInstructions chosen = textureScaleInstructionsAvailable(TextureScaleInstructions::Avx2)
                                                       ? TextureScaleInstructions::Avx2
                                                       : TextureScaleInstructions::Baseline;
    return chosen;
}

void textureScaledRun(const cuda::Uchar4* texels, std::size_t pitch, int width, int height, int x, int y,
                      const TextureScaleWeightTable& weight, cuda::Uchar4* out, TextureScaleInstructions instructions)
{
    if (x >= 0 && x + kTextureScaleRun - 1 < width && y >= 0 && y < height) {
        const bool clampColumns = x < kReach || x + kTextureScaleRun - 1 + kReach >= width;
#if defined(VM_TEXTURE_SCALE_AVX2)
        if (instructions == TextureScaleInstructions::Avx2) {
            scaledRunAvx2(texels, pitch, width, height, x, y, weight, out, clampColumns);
            return;
        }
#endif
        (void)instructions;
        scaledRunBaseline(texels, pitch, width, height, x, y, weight, out, clampColumns);
        return;
    }
    for (int l = 0; l < kTextureScaleRun && x + l < width; ++l)
        out[l] = pitchedTextureScaledTexel(texels, pitch, width, height, x + l, y, weight);
}

} // namespace vm
