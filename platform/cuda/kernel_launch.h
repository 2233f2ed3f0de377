// Kernels of the CUDA-shaped layer and their launch.
//
// A kernel is a plain C++ callable, written once: it reads its thread and
// block indices through `threadIdx()`, `blockIdx()`, `blockDim()` and
// `gridDim()`, device memory through the pointers it is given, and the
// device's constant tables, textures and surfaces through the accessors
// below, which always mean the device of the thread that launched it.
//
//     launchKernel(gridFor(width, height), kBlock16x16, stream,
//                  [](float* out, std::size_t pitch, int width, int height) {
//                      const int x = globalX(), y = globalY();
//                      if (x >= width || y >= height)
//                          return;
//                      ...
//                  },
//                  out, pitch, width, height);
//
// Arguments are copied at launch, as a device launch copies them. A launch
// answers nothing: a bad configuration (an empty grid or block, more than
// 1024 threads per block, a stale stream) becomes the thread's last error at
// once and nothing runs; a failure while it runs (an out-of-range surface
// access, a planted failure) comes back from the next synchronisation.
//
// The backend runs the blocks in parallel on the launching thread and
// worker threads of its own (processor count / device count in all, taking
// runs of consecutive blocks as they finish, shorter runs as fewer blocks
// are left; workers sleep between launches). A block's threads run as a
// loop inside one call of a function made for the kernel, in which the
// kernel body is inlined (a kernel given as a function pointer costs one
// well-predicted call per thread): the kernel and its arguments are copied
// once per block (or part of one) and every thread's parameters are copied
// from them, the indices come from the loop counters. A launch of
// fewer than 32 blocks a worker cuts each block's threads into consecutive
// parts that run in parallel. That is correct only for kernels
// without shared memory, block synchronisation, warp operations or atomics
// on device memory, whose threads are independent of one another, which is
// what kernels of this layer are.
//
// A launch resolves the device's constant tables and texture bindings once,
// into views that the accessors below read inline; the bilinear and point
// reads of a uchar4 image at texel coordinates (the images of the depth
// maps) are computed inline without branches, the bilinear ones from a
// float copy of the texels when the launch resolved one.
#pragma once

#include "platform/cuda/cuda_types.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The backend has readers compiled for AVX2 (`tex2DLayeredPlanesAvx2`).
#define VM_CUDA_AVX2_READS 1
#endif

namespace vm::cuda {

inline constexpr Dim3 kBlock16x16{16, 16, 1};

// ⌈width / bx⌉ × ⌈height / by⌉ blocks (at least one each way).
inline Dim3 gridFor(unsigned width, unsigned height, Dim3 block = kBlock16x16)
{
    const unsigned gx = (width + block.x - 1) / block.x;
    const unsigned gy = (height + block.y - 1) / block.y;
    return Dim3{gx ? gx : 1, gy ? gy : 1, 1};
}

namespace detail {

struct DeviceState;
struct LaunchState;

// A texture reference as a launch reads it: the bound array's texels and
// the reference's sampling settings. An unbound reference has no data.
struct TextureView {
    const unsigned char* data = nullptr;
    const void* array = nullptr; // the bound array, for the general reader
    const float* bytes = nullptr; // the value read for each 8-bit channel value
    // A uchar4 array's texels already read through `bytes`, four floats per
    // texel (linear uchar4 views only; null reads the bytes). Each layer is
    // framed by its edge texels: each row has a copy of its first texel
    // before it and of its last texel after it, and the layer a copy of its
    // first row above it and of its last row below it, (width + 2) x
    // (height + 2) texels a layer (kTexelFloatPad more each way), layer
    // after layer: texel (i, j) of layer l is texel (l · (height + 2) + j +
    // 1) · (width + 2) + i + 1. The clamped texels of a bilinear read,
    // columns clamp(i0) and clamp(i0 + 1) of rows clamp(j0) and clamp(j0 +
    // 1), are then always the padded columns c and c + 1 of the padded rows
    // r and r + 1 with c = clamp(i0 + 1, 0, width) and r = clamp(j0 + 1, 0,
    // height): one 8-float load reads both columns of a row, and the second
    // row is one padded row further on.
    const float* floats = nullptr;
    std::size_t rowBytes = 0;
    std::size_t layerBytes = 0;
    int width = 0;
    int height = 0;
    int layers = 0;
    bool layered = false; // the reference is a layered one
    bool normalise = false; // 8-bit channels read as byte / 255
    bool normalizedCoordinates = false;
    bool point = true;
    bool uchar4Bilinear = false; // uchar4 texels, linear filter, texel coordinates
    bool uchar4Point = false; // uchar4 texels, point filter, texel coordinates
};

// A surface reference as a launch reads it: the bound array's rows, layer
// after layer. An unbound reference has no data.
struct SurfaceView {
    unsigned char* data = nullptr;
    std::size_t rowBytes = 0;
    std::size_t height = 0;
    std::size_t layers = 0;
    bool layered = false; // the reference is a layered one
};

// What a kernel thread sees: set on every thread that runs blocks of a
// launch, the launching one included, and cleared afterwards.
struct ExecutionContext {
    LaunchState* launch = nullptr;
    DeviceState* device = nullptr;
    const float* const* tables = nullptr; // each constant table's first float
    const TextureView* textures = nullptr;
    const SurfaceView* surfaces = nullptr;
    Dim3 thread{0, 0, 0};
    Dim3 block{0, 0, 0};
    Dim3 blockDim{};
    Dim3 gridDim{};
    unsigned originX = 0; // block.x · blockDim.x
    unsigned originY = 0;
};

inline constinit thread_local ExecutionContext tContext{};

// The texels a row and the rows a layer of TextureView::floats have beyond
// the image's width and height.
inline constexpr std::size_t kTexelFloatPad = 2;

inline constexpr float kZeroTable[88 * 4] = {};

// The general texture reader: every format, filter and coordinate mode.
Float4 sampleTexture(const TextureView& view, float x, float y, int layer);

// v clamped to [lo, hi]; not a number gives lo.
inline float clampCoordinate(float v, float lo, float hi)
{
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

inline int clampInt(int v, int lo, int hi)
{
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Where a bilinear read of a uchar4 view at texel coordinates takes its
// four texels and their weights: clamped indices and layer, the general
// reader's weights bit for bit, without branches. ⌊xb⌋ comes from
// truncation, exact once xb is clamped to ±1e9 (floats that large are whole
// numbers, so their fraction is 0 as in the general reader); not a number
// clamps to -1e9, fraction 0, which reads the first column twice where the
// general reader reads the first two columns with the second's weight 0:
// the same sums.
struct BilinearTaps {
    std::size_t o00, o10, o01, o11; // texel offsets from the array's start
    // The float copy's texel offset of tap 00: 10 is the next texel, 01 and
    // 11 the two a padded row (width + 2 texels) further on.
    std::size_t f;
    float w00, w10, w01, w11;
};

[[gnu::always_inline]] inline BilinearTaps uchar4BilinearTaps(const TextureView& v, float x, float y, int layer)
{
    const float xb = x - 0.5f;
    const float yb = y - 0.5f;
    const float xs = clampCoordinate(xb, -1e9f, 1e9f);
    const float ys = clampCoordinate(yb, -1e9f, 1e9f);
    const int tx = static_cast<int>(xs);
    const int ty = static_cast<int>(ys);
    const int i0 = tx - (static_cast<float>(tx) > xs ? 1 : 0);
    const int j0 = ty - (static_cast<float>(ty) > ys ? 1 : 0);
    const float a = xs - static_cast<float>(i0);
    const float b = ys - static_cast<float>(j0);
    const std::size_t ia = static_cast<std::size_t>(clampInt(i0, 0, v.width - 1));
    const std::size_t ib = static_cast<std::size_t>(clampInt(i0 + 1, 0, v.width - 1));
    const std::size_t ja = static_cast<std::size_t>(clampInt(j0, 0, v.height - 1));
    const std::size_t jb = static_cast<std::size_t>(clampInt(j0 + 1, 0, v.height - 1));
    const std::size_t w = static_cast<std::size_t>(v.width);
    const std::size_t plane = static_cast<std::size_t>(clampInt(layer, 0, v.layers - 1)) *
                              static_cast<std::size_t>(v.height) * w;
    const std::size_t rowA = plane + ja * w, rowB = plane + jb * w;
    const std::size_t c = static_cast<std::size_t>(clampInt(i0 + 1, 0, v.width));
    const std::size_t r = static_cast<std::size_t>(clampInt(j0 + 1, 0, v.height));
    const std::size_t paddedRows = static_cast<std::size_t>(v.height) + kTexelFloatPad;
    const std::size_t paddedLayer = static_cast<std::size_t>(clampInt(layer, 0, v.layers - 1)) * paddedRows;
    const std::size_t f = (paddedLayer + r) * (w + kTexelFloatPad) + c;
    return BilinearTaps{rowA + ia,         rowA + ib,   rowB + ia,   rowB + ib, f,
                        (1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
}

// The bilinear read of a uchar4 view at texel coordinates with clamped
// indices and layer: the general reader's values, bit for bit.
[[gnu::always_inline]] inline Float4 sampleUchar4Bilinear(const TextureView& v, float x, float y, int layer)
{
    const BilinearTaps k = uchar4BilinearTaps(v, x, y, layer);
    if (v.floats) {
        // The four channels side by side: each lane's products and sums are
        // the ones below, in the same order, so the values are the same.
        using Lanes = float __attribute__((vector_size(16)));
        Lanes q00, q10, q01, q11;
        const float* rowA = v.floats + 4 * k.f;
        const float* rowB = rowA + 4 * (static_cast<std::size_t>(v.width) + kTexelFloatPad);
        std::memcpy(&q00, rowA, sizeof q00);
        std::memcpy(&q10, rowA + 4, sizeof q10);
        std::memcpy(&q01, rowB, sizeof q01);
        std::memcpy(&q11, rowB + 4, sizeof q11);
        const Lanes c = k.w00 * q00 + k.w10 * q10 + k.w01 * q01 + k.w11 * q11;
        return Float4{c[0], c[1], c[2], c[3]};
    }
    const unsigned char* p00 = v.data + 4 * k.o00;
    const unsigned char* p10 = v.data + 4 * k.o10;
    const unsigned char* p01 = v.data + 4 * k.o01;
    const unsigned char* p11 = v.data + 4 * k.o11;
    const float* t = v.bytes;
    // Channel by channel in named values: a loop over an array of four
    // makes the compiler return them through memory.
    const auto channel = [&](int c) {
        return k.w00 * t[p00[c]] + k.w10 * t[p10[c]] + k.w01 * t[p01[c]] + k.w11 * t[p11[c]];
    };
    const float c0 = channel(0), c1 = channel(1), c2 = channel(2), c3 = channel(3);
    return Float4{c0, c1, c2, c3};
}

// The point read of a uchar4 view at texel coordinates with clamped index
// and layer: texel ⌊x⌋ as in the general reader, with ⌊x⌋ from truncation
// of x clamped to ±1e9 (not a number reads the first column, as there).
[[gnu::always_inline]] inline Float4 sampleUchar4Point(const TextureView& v, float x, float y, int layer)
{
    const float xs = clampCoordinate(x, -1e9f, 1e9f);
    const float ys = clampCoordinate(y, -1e9f, 1e9f);
    const int tx = static_cast<int>(xs);
    const int ty = static_cast<int>(ys);
    const int i = clampInt(tx - (static_cast<float>(tx) > xs ? 1 : 0), 0, v.width - 1);
    const int j = clampInt(ty - (static_cast<float>(ty) > ys ? 1 : 0), 0, v.height - 1);
    const unsigned char* p = v.data + static_cast<std::size_t>(clampInt(layer, 0, v.layers - 1)) * v.layerBytes +
                             static_cast<std::size_t>(j) * v.rowBytes + 4 * static_cast<std::size_t>(i);
    const float* t = v.bytes;
    return Float4{t[p[0]], t[p[1]], t[p[2]], t[p[3]]};
}

#if defined(__SSE2__)
// clampInt four lanes at a time.
[[gnu::always_inline]] inline __m128i clampInts(__m128i v, __m128i hi)
{
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
    const __m128i below = _mm_cmplt_epi32(v, hi);
    return _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, hi));
}

// The low 32 bits of a · b in each lane, b the same in every lane (the
// baseline instruction set multiplies 32-bit lanes only into 64 bits).
[[gnu::always_inline]] inline __m128i multiplyLow(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

template <int Lane>
[[gnu::always_inline]] inline __m128 laneEverywhere(__m128 v)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
}

// One read of a group of four: its texels weighted as in
// sampleUchar4Bilinear, all four channels side by side. offsets holds the
// float offsets of tap 00 from rowA; tap 10 follows it, taps 01 and 11 are
// as far from rowB, a padded row further on.
template <int Lane>
[[gnu::always_inline]] inline __m128 weightedTexels(const float* rowA, const float* rowB,
                                                    const std::int32_t (&offsets)[4], __m128 w00, __m128 w10,
                                                    __m128 w01, __m128 w11)
{
    const __m128 q00 = _mm_loadu_ps(rowA + offsets[Lane]);
    const __m128 q10 = _mm_loadu_ps(rowA + offsets[Lane] + 4);
    const __m128 q01 = _mm_loadu_ps(rowB + offsets[Lane]);
    const __m128 q11 = _mm_loadu_ps(rowB + offsets[Lane] + 4);
    const __m128 s = _mm_add_ps(_mm_mul_ps(laneEverywhere<Lane>(w00), q00), _mm_mul_ps(laneEverywhere<Lane>(w10), q10));
    return _mm_add_ps(_mm_add_ps(s, _mm_mul_ps(laneEverywhere<Lane>(w01), q01)),
                      _mm_mul_ps(laneEverywhere<Lane>(w11), q11));
}
#endif

// Count bilinear reads of a uchar4 view with a float copy of its texels at
// texel coordinates (x[e], y[e]) in one layer, channel c of read e into
// out[c][e]: sampleUchar4Bilinear's values bit for bit. Four reads at a
// time take their taps together, lane by lane the same operations in the
// same order as uchar4BilinearTaps (the packed maximum and minimum give the
// second operand for not a number, as clampCoordinate does). The offsets
// are 32-bit: a float copy holds at most 2^28 floats.
template <int Count>
[[gnu::always_inline]] inline void sampleUchar4BilinearFloats(const TextureView& v, const float* x, const float* y,
                                                              int layer, float (&out)[4][Count])
{
    int e = 0;
#if defined(__SSE2__)
    const std::size_t padded = static_cast<std::size_t>(v.width) + kTexelFloatPad;
    const std::size_t plane = static_cast<std::size_t>(clampInt(layer, 0, v.layers - 1)) *
                              (static_cast<std::size_t>(v.height) + kTexelFloatPad) * padded;
    const float* rowA = v.floats + 4 * plane;
    const float* rowB = rowA + 4 * padded;
    const __m128 half = _mm_set1_ps(0.5f), lo = _mm_set1_ps(-1e9f), hi = _mm_set1_ps(1e9f), one = _mm_set1_ps(1.0f);
    const __m128i lastColumn = _mm_set1_epi32(v.width), lastRow = _mm_set1_epi32(v.height);
    const __m128i rowFloats = _mm_set1_epi32(static_cast<int>(4 * padded));
    for (; e + 4 <= Count; e += 4) {
        const __m128 xs = _mm_min_ps(_mm_max_ps(_mm_sub_ps(_mm_loadu_ps(x + e), half), lo), hi);
        const __m128 ys = _mm_min_ps(_mm_max_ps(_mm_sub_ps(_mm_loadu_ps(y + e), half), lo), hi);
        const __m128i tx = _mm_cvttps_epi32(xs);
        const __m128i ty = _mm_cvttps_epi32(ys);
        // A true comparison is all ones, -1.
        const __m128i i0 = _mm_add_epi32(tx, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(tx), xs)));
        const __m128i j0 = _mm_add_epi32(ty, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(ty), ys)));
        const __m128 a = _mm_sub_ps(xs, _mm_cvtepi32_ps(i0));
        const __m128 b = _mm_sub_ps(ys, _mm_cvtepi32_ps(j0));
        const __m128i step = _mm_set1_epi32(1);
        const __m128i c = _mm_slli_epi32(clampInts(_mm_add_epi32(i0, step), lastColumn), 2);
        const __m128i r = multiplyLow(clampInts(_mm_add_epi32(j0, step), lastRow), rowFloats);
        alignas(16) std::int32_t offsets[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets), _mm_add_epi32(r, c));
        const __m128 ra = _mm_sub_ps(one, a), rb = _mm_sub_ps(one, b);
        const __m128 w00 = _mm_mul_ps(ra, rb), w10 = _mm_mul_ps(a, rb);
        const __m128 w01 = _mm_mul_ps(ra, b), w11 = _mm_mul_ps(a, b);
        __m128 c0 = weightedTexels<0>(rowA, rowB, offsets, w00, w10, w01, w11);
        __m128 c1 = weightedTexels<1>(rowA, rowB, offsets, w00, w10, w01, w11);
        __m128 c2 = weightedTexels<2>(rowA, rowB, offsets, w00, w10, w01, w11);
        __m128 c3 = weightedTexels<3>(rowA, rowB, offsets, w00, w10, w01, w11);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_storeu_ps(out[0] + e, c0);
        _mm_storeu_ps(out[1] + e, c1);
        _mm_storeu_ps(out[2] + e, c2);
        _mm_storeu_ps(out[3] + e, c3);
    }
#endif
    for (; e < Count; ++e) {
        const Float4 c = sampleUchar4Bilinear(v, x[e], y[e], layer);
        out[0][e] = c.x;
        out[1][e] = c.y;
        out[2][e] = c.z;
        out[3][e] = c.w;
    }
}

#if defined(VM_CUDA_AVX2_READS)
// clampInt eight lanes at a time, lo = 0 (lambdas do not take their
// function's instructions, so the helpers below are functions of their own).
[[gnu::target("avx2")]] inline __m256i clampInts8(__m256i v, __m256i hi)
{
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), hi);
}

// One read of each half of a group of eight, reads Lane and Lane + 4: their
// texels weighted as in sampleUchar4Bilinear, all four channels side by
// side in each half (the in-lane permute puts weight Lane of the low half
// and Lane + 4 of the high half in all four places of its half). One load
// takes both columns of a row of one read, at offsets from rowA for row ja
// and as far from rowB, a padded row further on, for row jb; the two reads'
// first columns then go into one register and their second columns into
// another.
template <int Lane>
[[gnu::target("avx2")]] inline __m256 weightedTexelPair(const float* rowA, const float* rowB,
                                                        const std::int32_t (&offsets)[8], __m256 w00, __m256 w10,
                                                        __m256 w01, __m256 w11)
{
    constexpr int kEverywhere = _MM_SHUFFLE(Lane, Lane, Lane, Lane);
    const __m256 lowA = _mm256_loadu_ps(rowA + offsets[Lane]), highA = _mm256_loadu_ps(rowA + offsets[Lane + 4]);
    const __m256 lowB = _mm256_loadu_ps(rowB + offsets[Lane]), highB = _mm256_loadu_ps(rowB + offsets[Lane + 4]);
    const __m256 q00 = _mm256_permute2f128_ps(lowA, highA, 0x20), q10 = _mm256_permute2f128_ps(lowA, highA, 0x31);
    const __m256 q01 = _mm256_permute2f128_ps(lowB, highB, 0x20), q11 = _mm256_permute2f128_ps(lowB, highB, 0x31);
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_permute_ps(w00, kEverywhere), q00),
                                   _mm256_mul_ps(_mm256_permute_ps(w10, kEverywhere), q10));
    return _mm256_add_ps(_mm256_add_ps(s, _mm256_mul_ps(_mm256_permute_ps(w01, kEverywhere), q01)),
                         _mm256_mul_ps(_mm256_permute_ps(w11, kEverywhere), q11));
}

// sampleUchar4BilinearFloats eight reads at a time, for code compiled for
// AVX2 only: lane by lane the same operations in the same order, so the
// same bits (without FMA nothing is contracted). The remainder below a
// multiple of eight is read one by one. The offsets and weights of all
// groups are worked out first and kept in memory, then the texels of all
// groups are read: the texel loads of a group no longer wait on its own
// index arithmetic, so the loads of several groups are in flight at once.
template <int Count>
[[gnu::target("avx2")]] inline void sampleUchar4BilinearFloatsAvx2(const TextureView& v, const float* x, const float* y,
                                                                   int layer, float (&out)[4][Count])
{
    constexpr int kGrouped = Count / 8 * 8;
    constexpr int kStored = kGrouped > 0 ? kGrouped : 8;
    const std::size_t padded = static_cast<std::size_t>(v.width) + kTexelFloatPad;
    const std::size_t plane = static_cast<std::size_t>(clampInt(layer, 0, v.layers - 1)) *
                              (static_cast<std::size_t>(v.height) + kTexelFloatPad) * padded;
    const float* rowA = v.floats + 4 * plane;
    const float* rowB = rowA + 4 * padded;
    const __m256 half = _mm256_set1_ps(0.5f), lo = _mm256_set1_ps(-1e9f), hi = _mm256_set1_ps(1e9f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i step = _mm256_set1_epi32(1);
    const __m256i lastColumn = _mm256_set1_epi32(v.width), lastRow = _mm256_set1_epi32(v.height);
    const __m256i rowFloats = _mm256_set1_epi32(static_cast<int>(4 * padded));
    alignas(32) std::int32_t offsets[kStored];
    alignas(32) float weights[4][kStored];
    for (int e = 0; e < kGrouped; e += 8) {
        // The packed maximum and minimum give the second operand for not a
        // number, as clampCoordinate does.
        const __m256 xs = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(x + e), half), lo), hi);
        const __m256 ys = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(y + e), half), lo), hi);
        const __m256i tx = _mm256_cvttps_epi32(xs);
        const __m256i ty = _mm256_cvttps_epi32(ys);
        // A true comparison is all ones, -1.
        const __m256i i0 = _mm256_add_epi32(tx,
                                            _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(tx), xs, _CMP_GT_OQ)));
        const __m256i j0 = _mm256_add_epi32(ty,
                                            _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(ty), ys, _CMP_GT_OQ)));
        const __m256 a = _mm256_sub_ps(xs, _mm256_cvtepi32_ps(i0));
        const __m256 b = _mm256_sub_ps(ys, _mm256_cvtepi32_ps(j0));
        const __m256i c = _mm256_slli_epi32(clampInts8(_mm256_add_epi32(i0, step), lastColumn), 2);
        const __m256i r = _mm256_mullo_epi32(clampInts8(_mm256_add_epi32(j0, step), lastRow), rowFloats);
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + e), _mm256_add_epi32(r, c));
        const __m256 ra = _mm256_sub_ps(one, a), rb = _mm256_sub_ps(one, b);
        _mm256_store_ps(weights[0] + e, _mm256_mul_ps(ra, rb));
        _mm256_store_ps(weights[1] + e, _mm256_mul_ps(a, rb));
        _mm256_store_ps(weights[2] + e, _mm256_mul_ps(ra, b));
        _mm256_store_ps(weights[3] + e, _mm256_mul_ps(a, b));
    }
    // Through memory: left to itself the compiler takes the offsets out of
    // the vector registers one by one, two operations each, where a load of
    // a stored one is one.
    asm("" : "+m"(offsets), "+m"(weights));
    for (int e = 0; e < kGrouped; e += 8) {
        const std::int32_t(&group)[8] = *reinterpret_cast<const std::int32_t(*)[8]>(offsets + e);
        const __m256 w00 = _mm256_load_ps(weights[0] + e), w10 = _mm256_load_ps(weights[1] + e);
        const __m256 w01 = _mm256_load_ps(weights[2] + e), w11 = _mm256_load_ps(weights[3] + e);
        // Read l of the low half and l + 4 of the high half in each.
        const __m256 c0 = weightedTexelPair<0>(rowA, rowB, group, w00, w10, w01, w11);
        const __m256 c1 = weightedTexelPair<1>(rowA, rowB, group, w00, w10, w01, w11);
        const __m256 c2 = weightedTexelPair<2>(rowA, rowB, group, w00, w10, w01, w11);
        const __m256 c3 = weightedTexelPair<3>(rowA, rowB, group, w00, w10, w01, w11);
        // Four by four transposes in both halves: channel c of reads
        // e .. e + 7 in row c.
        const __m256 t0 = _mm256_unpacklo_ps(c0, c1), t1 = _mm256_unpacklo_ps(c2, c3);
        const __m256 t2 = _mm256_unpackhi_ps(c0, c1), t3 = _mm256_unpackhi_ps(c2, c3);
        _mm256_storeu_ps(out[0] + e, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(out[1] + e, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm256_storeu_ps(out[2] + e, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(out[3] + e, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    for (int e = kGrouped; e < Count; ++e) {
        const Float4 c = sampleUchar4Bilinear(v, x[e], y[e], layer);
        out[0][e] = c.x;
        out[1][e] = c.y;
        out[2][e] = c.z;
        out[3][e] = c.w;
    }
}
#endif

[[gnu::always_inline]] inline Float4 fetchTexture(TextureRef ref, float x, float y, int layer, bool layered)
{
    const TextureView* views = tContext.textures;
    if (!views || ref >= TextureRef::Count)
        return Float4{0, 0, 0, 0};
    const TextureView& v = views[static_cast<std::size_t>(ref)];
    if (v.layered != layered)
        return Float4{0, 0, 0, 0};
    if (v.uchar4Bilinear)
        return sampleUchar4Bilinear(v, x, y, layer);
    if (v.uchar4Point)
        return sampleUchar4Point(v, x, y, layer);
    return sampleTexture(v, x, y, layer);
}

} // namespace detail

// ---------------------------------------------------------------------------
// Inside a kernel

inline Dim3 threadIdx() { return detail::tContext.thread; }
inline Dim3 blockIdx() { return detail::tContext.block; }
inline Dim3 blockDim() { return detail::tContext.blockDim; }
inline Dim3 gridDim() { return detail::tContext.gridDim; }
// blockIdx · blockDim + threadIdx along x and y (0 outside a launch).
inline int globalX() { return static_cast<int>(detail::tContext.originX + detail::tContext.thread.x); }
inline int globalY() { return static_cast<int>(detail::tContext.originY + detail::tContext.thread.y); }

// The launching device's constant table (constantTableBytes of it).
inline const float* constantTable(ConstantTable table)
{
    const float* const* tables = detail::tContext.tables;
    if (!tables || table >= ConstantTable::Count)
        return detail::kZeroTable;
    return tables[static_cast<std::size_t>(table)];
}

// Texture fetches at unnormalised texel coordinates (texel (i, j) has its
// centre at (i + 0.5, j + 0.5)). Point filtering takes texel ⌊x⌋, linear
// filtering is bilinear about the texel centres; clamp addressing clamps
// indices and layers. Channels missing from the format read as 0; 8-bit
// channels read as byte / 255 through normalising references and as the
// byte's value otherwise. An unbound reference reads zeros.
[[gnu::always_inline]] inline Float4 tex2D(TextureRef ref, float x, float y)
{
    return detail::fetchTexture(ref, x, y, 0, false);
}
[[gnu::always_inline]] inline Float4 tex2DLayered(TextureRef ref, float x, float y, int layer)
{
    return detail::fetchTexture(ref, x, y, layer, true);
}

// Count layered reads at once: channel c of tex2DLayered(ref, x[e], y[e],
// layer) into planes[c][e], the same values bit for bit. The bilinear
// reads of a uchar4 image at texel coordinates from its float copy take
// their index and weight arithmetic four reads at a time; a device build
// reads them one by one.
template <int Count>
[[gnu::always_inline]] inline void tex2DLayeredPlanes(TextureRef ref, const float* x, const float* y, int layer,
                                                      float (&planes)[4][Count])
{
    const detail::TextureView* views = detail::tContext.textures;
    if (views && ref < TextureRef::Count) {
        const detail::TextureView& v = views[static_cast<std::size_t>(ref)];
        if (v.layered && v.uchar4Bilinear && v.floats) {
            detail::sampleUchar4BilinearFloats<Count>(v, x, y, layer, planes);
            return;
        }
    }
    for (int e = 0; e < Count; ++e) {
        const Float4 c = tex2DLayered(ref, x[e], y[e], layer);
        planes[0][e] = c.x;
        planes[1][e] = c.y;
        planes[2][e] = c.z;
        planes[3][e] = c.w;
    }
}

#if defined(VM_CUDA_AVX2_READS)
// tex2DLayeredPlanes for code compiled for AVX2 (a function with
// [[gnu::target("avx2")]] into which this is inlined, chosen at run time
// where the processor has AVX2): the same values bit for bit, the bilinear
// reads from a float copy eight at a time.
template <int Count>
[[gnu::target("avx2")]] inline void tex2DLayeredPlanesAvx2(TextureRef ref, const float* x, const float* y, int layer,
                                                           float (&planes)[4][Count])
{
    const detail::TextureView* views = detail::tContext.textures;
    if (views && ref < TextureRef::Count) {
        const detail::TextureView& v = views[static_cast<std::size_t>(ref)];
        if (v.layered && v.uchar4Bilinear && v.floats) {
            detail::sampleUchar4BilinearFloatsAvx2<Count>(v, x, y, layer, planes);
            return;
        }
    }
    for (int e = 0; e < Count; ++e) {
        const Float4 c = tex2DLayered(ref, x[e], y[e], layer);
        planes[0][e] = c.x;
        planes[1][e] = c.y;
        planes[2][e] = c.z;
        planes[3][e] = c.w;
    }
}
#endif

// Surface accesses at byte offset x (element size × column) and row y.
// An access outside the array, or not on an element boundary, is skipped
// (a read gives zeros) and latches kErrorIllegalAddress for its launch.
template <class T>
T surf2DRead(SurfaceRef ref, int xBytes, int y);
template <class T>
void surf2DWrite(T value, SurfaceRef ref, int xBytes, int y);
template <class T>
T surf2DLayeredRead(SurfaceRef ref, int xBytes, int y, int layer);
template <class T>
void surf2DLayeredWrite(T value, SurfaceRef ref, int xBytes, int y, int layer);

// Latches an error for the running launch (the first one stays).
void raiseLaunchError(Error error);

// ---------------------------------------------------------------------------
// Launching

namespace detail {

// A launch as its block runner sees it: the items are the blocks, or the
// parts of blocks when each block's threads are cut into `parts`.
struct LaunchShape {
    Dim3 grid;
    Dim3 block;
    std::uint64_t parts = 1;
    std::uint64_t perBlock = 1;
};

// Runs items [first, last) of a launch on the calling thread, whose
// context is set for the launch.
using BlockRunner = void (*)(const void* bound, const LaunchShape& shape, std::uint64_t first, std::uint64_t last);

void launch(Dim3 grid, Dim3 block, StreamHandle stream, BlockRunner runner, const void* bound);

// The element of a surface access, or null (and kErrorIllegalAddress
// latched) for one outside the array or off an element boundary.
inline void* surfaceElement(SurfaceRef ref, int xBytes, int y, int layer, bool layered, std::size_t bytes)
{
    const SurfaceView* views = tContext.surfaces;
    if (!views || ref >= SurfaceRef::Count) {
        raiseLaunchError(kErrorIllegalAddress);
        return nullptr;
    }
    const SurfaceView& v = views[static_cast<std::size_t>(ref)];
    const auto x = static_cast<std::size_t>(xBytes);
    if (!v.data || layered != v.layered || xBytes < 0 || y < 0 || layer < 0 || x % bytes != 0 || x > v.rowBytes ||
        bytes > v.rowBytes - x || static_cast<std::size_t>(y) >= v.height ||
        static_cast<std::size_t>(layer) >= v.layers) {
        raiseLaunchError(kErrorIllegalAddress);
        return nullptr;
    }
    return v.data + (static_cast<std::size_t>(layer) * v.height + static_cast<std::size_t>(y)) * v.rowBytes + x;
}

template <class Kernel, class Arguments>
struct BoundKernel {
    Kernel kernel;
    Arguments arguments;
};

// The index of the linear-th element of a box of `extent`, x fastest, then
// y, then z.
inline Dim3 indexIn(std::uint64_t linear, Dim3 extent)
{
    return Dim3{static_cast<unsigned>(linear % extent.x), static_cast<unsigned>(linear / extent.x % extent.y),
                static_cast<unsigned>(linear / extent.x / extent.y)};
}

// Moves `i` on to the next element of a box of `extent` in the same order;
// true when x went back to 0 (y or z changed).
inline bool stepIn(Dim3& i, Dim3 extent)
{
    if (++i.x < extent.x)
        return false;
    i.x = 0;
    if (++i.y == extent.y) {
        i.y = 0;
        ++i.z;
    }
    return true;
}

// Threads [first, last) of one block, x fastest, then y, then z.
template <class Body>
inline void runThreads(const LaunchShape& shape, std::uint64_t first, std::uint64_t last, Body&& body)
{
    ExecutionContext& c = tContext;
    // Local copies: the kernel's stores might alias `shape`.
    const Dim3 extent = shape.block;
    if (first == 0 && last == shape.perBlock) {
        for (unsigned z = 0; z < extent.z; ++z)
            for (unsigned y = 0; y < extent.y; ++y) {
                c.thread.y = y;
                c.thread.z = z;
                for (unsigned x = 0; x < extent.x; ++x) {
                    c.thread.x = x;
                    body();
                }
            }
        return;
    }
    Dim3 t = indexIn(first, extent);
    c.thread = t;
    for (std::uint64_t n = first; n < last; ++n) {
        c.thread.x = t.x;
        body();
        if (stepIn(t, extent)) {
            c.thread.y = t.y;
            c.thread.z = t.z;
        }
    }
}

template <class Bound>
void runBlocks(const void* p, const LaunchShape& shape, std::uint64_t first, std::uint64_t last)
{
    const Bound& bound = *static_cast<const Bound*>(p);
    ExecutionContext& c = tContext;
    const std::uint64_t parts = shape.parts;
    // The block and part of the run's first item; from there the counters
    // step with the items.
    Dim3 block = indexIn(first / parts, shape.grid);
    std::uint64_t part = first % parts;
    for (std::uint64_t item = first; item < last; ++item) {
        std::uint64_t threadFirst = 0, threadLast = shape.perBlock;
        if (parts > 1) {
            threadFirst = part * shape.perBlock / parts;
            threadLast = (part + 1) * shape.perBlock / parts;
        }
        c.block = block;
        c.originX = block.x * shape.block.x;
        c.originY = block.y * shape.block.y;
        // The block's own copies of the kernel and its arguments; each
        // thread's parameters are copied from them.
        auto kernel = bound.kernel;
        const auto arguments = bound.arguments;
        runThreads(shape, threadFirst, threadLast,
                   [&] { std::apply([&kernel](const auto&... a) { kernel(a...); }, arguments); });
        if (++part == parts) {
            part = 0;
            (void)stepIn(block, shape.grid);
        }
    }
}

} // namespace detail

template <class Kernel, class... Args>
void launchKernel(Dim3 grid, Dim3 block, StreamHandle stream, Kernel kernel, Args... args)
{
    using Bound = detail::BoundKernel<Kernel, std::tuple<Args...>>;
    const Bound bound{kernel, std::tuple<Args...>(args...)};
    detail::launch(grid, block, stream, &detail::runBlocks<Bound>, &bound);
}

template <class T>
T surf2DRead(SurfaceRef ref, int xBytes, int y)
{
    T value{};
    if (const void* p = detail::surfaceElement(ref, xBytes, y, 0, false, sizeof(T)))
        std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T>
void surf2DWrite(T value, SurfaceRef ref, int xBytes, int y)
{
    if (void* p = detail::surfaceElement(ref, xBytes, y, 0, false, sizeof(T)))
        std::memcpy(p, &value, sizeof(T));
}
template <class T>
T surf2DLayeredRead(SurfaceRef ref, int xBytes, int y, int layer)
{
    T value{};
    if (const void* p = detail::surfaceElement(ref, xBytes, y, layer, true, sizeof(T)))
        std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T>
void surf2DLayeredWrite(T value, SurfaceRef ref, int xBytes, int y, int layer)
{
    if (void* p = detail::surfaceElement(ref, xBytes, y, layer, true, sizeof(T)))
        std::memcpy(p, &value, sizeof(T));
}

} // namespace vm::cuda
