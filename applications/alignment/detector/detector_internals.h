// Building blocks of the scale-space detector, exposed for its tests: the
// Gaussian kernels and filter passes, the octave plan, the integer helpers
// whose exact semantics decide the results, the derivative filter bank, the
// orientation weights and the descriptor's pooling regions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm::detector {

// ---------------------------------------------------------------------------
// Integer semantics, written explicitly (no signed overflow, no conversion
// of a non-finite float).

inline std::int16_t saturate16(std::int32_t v)
{
    return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline std::int16_t wrap16(std::int32_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}
inline std::int32_t wrapAdd32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapMul32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// Nearest integer, halves to even, saturated to 32 bits; NaN gives 0.
std::int32_t roundToInt(float v);
// Nearest integer (halves to even) saturated to 16 bits; NaN gives 0.
inline std::int16_t roundTo16(float v)
{
    return saturate16(roundToInt(v));
}

// ---------------------------------------------------------------------------
// Kernels: half kernels (centre outward), single-precision constants.

struct Kernel {
    int radius;
    float c[8];
};
extern const Kernel kPreFilter; // input -> level 0 of octave 0
extern const Kernel kStage[5];  // level s -> level s + 1

// Horizontal pass over the first `columns` (a multiple of 8) floats of `in`.
// Outputs M … columns − M − 1 use the full kernel (M = 4 up to radius 4, 8
// above); the M outer outputs copy the nearest of those. A row too narrow
// for that (columns < 2M + 1) has every output computed with its input
// columns clamped to the row.
void horizontalPass(const Kernel& k, const float* in, float* out, std::uint32_t columns);
// Vertical pass: out[x] = weighted sum of rows[0 … 2r][x] (row r the centre).
void verticalPass(const Kernel& k, const float* const* rows, float* out, std::uint32_t columns);
// The same two passes without vector instructions; results are identical.
void horizontalPassScalar(const Kernel& k, const float* in, float* out, std::uint32_t columns);
void verticalPassScalar(const Kernel& k, const float* const* rows, float* out, std::uint32_t columns);

// D = 8·(a − b) rounded half to even and saturated, columns [from, to).
void differenceRow(const float* a, const float* b, std::int16_t* out, std::uint32_t from, std::uint32_t to);

// ---------------------------------------------------------------------------
// Octave plan.

// Number of octaves for an image: the smallest n ≥ 1 with (m >> n) ≤
// minimumSide (m the smaller side), at most maximumCount, and stopping before
// an octave with fewer than 8 columns to filter.
std::uint32_t octaveCount(std::uint32_t width, std::uint32_t height, std::uint32_t minimumSide,
                          std::uint32_t maximumCount);

// Bytes of the row buffers (78·e) and of octave o's buffers
// (W_o·(1856 + 64·S + 128·[o > 0])), saturated instead of wrapping.
std::size_t rowBufferBytes(std::uint32_t width);
std::size_t octaveBytes(std::uint32_t width, std::uint32_t octave, bool last);

// ---------------------------------------------------------------------------
// Refinement and orientation tables.

// Five filters (a, b, xx, xy, yy) of difference level k, rows −n … n
// (n = 2 for k ≤ 1, 3 above) and columns −3 … 4, coefficients scaled by 2^15.
struct DerivativeFilters {
    int radius;
    std::int16_t f[5][7][8];
};
const DerivativeFilters& derivativeFilters(int level);

// 15 x 15 orientation weights.
const std::int32_t (&orientationWeights())[15][15];

// ---------------------------------------------------------------------------
// Descriptor.

constexpr int kDescriptorBytes = 48;

struct PoolingRegion {
    float theta0, r0, sigmaTheta, sigmaR, wTheta, wR;
    std::int32_t channel;
};
// The 48 regions in byte order.
const PoolingRegion (&poolingRegions())[kDescriptorBytes];
// Integer weight grid (15 rows x 16 columns, column 15 zero) of every region.
const std::int16_t (&poolingWeights())[kDescriptorBytes][15][16];

// Descriptor bytes from the 16 x 16 rotated patch.
void describePatch(const std::int16_t (&patch)[16][16], std::uint8_t (&bytes)[kDescriptorBytes]);

} // namespace vm::detector
