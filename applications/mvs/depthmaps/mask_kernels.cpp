#include "applications/mvs/depthmaps/mask_kernels.h"

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/exp_lanes.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm {
namespace {

using cuda::Float4;
using cuda::TextureRef;
using cuda::Uchar4;

// A pitched device buffer as the kernels read it.
template <class T>
struct Plane {
    T* data;
    std::uint64_t pitch; // elements from one row to the next

    [[gnu::always_inline]] T* row(int y) const { return data + std::size_t(y) * pitch; }
};

template <class T>
Plane<T> planeOf(const DevicePitchedBuffer& buffer, std::uint64_t firstRow = 0)
{
    return Plane<T>{static_cast<T*>(buffer.pointer) + firstRow * buffer.pitchElements, buffer.pitchElements};
}

template <class T>
Plane<const T> readOnly(Plane<T> p)
{
    return Plane<const T>{p.data, p.pitch};
}

// The window kernels below run one thread per run of kRun pixels of a row,
// so that the lanes of a run take their window together.
constexpr int kRun = 8;

std::uint8_t byteOf(float v)
{
    const float s = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return std::uint8_t(s * 255.0f);
}

void Kernel015(Uchar4* out, std::uint64_t pitch, Plane<const float> depth, int width, int height, CameraPairData pair)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    Uchar4& cell = out[std::size_t(y) * pitch + x];
    const float d = depth.row(y)[x];
    if (!(d > 0.0f)) {
        cell = {0, 0, 0, 0};
        return;
    }
    // The reference pixel without the half-texel, sampled with it: the two
    // shifts cancel for nearby views.
    const float* ip = cuda::constantTable(cuda::ConstantTable::InverseProjection) + 12 * pair.refCam;
    const float h[4] = {x * d, y * d, d, 1.0f};
    float X[3];
    for (int r = 0; r < 3; ++r)
        X[r] = ip[4 * r] * h[0] + ip[4 * r + 1] * h[1] + ip[4 * r + 2] * h[2] + ip[4 * r + 3];
    const float* P = cuda::constantTable(cuda::ConstantTable::Projection) + 12 * pair.tgtCam;
    float q[3];
    for (int r = 0; r < 3; ++r)
        q[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
    const Float4 c = cuda::tex2DLayered(TextureRef::Stor01, q[0] / q[2] + 0.5f, q[1] / q[2] + 0.5f, pair.tgtCam);
    cell = {byteOf(c.x), byteOf(c.y), byteOf(c.z), byteOf(c.w)};
}

// The reference colour of every pixel as the window kernels read it (the
// texture's texel centres, times 255), and the first channel again in a
// plane with a border of kFocusRadius clamped copies on every side: the
// texel-centre reads of the texture at clamped indices. At a texel centre
// the bilinear weights are 1 and 0; the taps of weight 0 add +0 (the byte
// tables are finite and not negative), so a read beyond the edge equals
// the read of the clamped texel.
constexpr int kFocusRadius = 5;

void referenceColoursKernel(Plane<Float4> colours, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const Float4 c = cuda::tex2DLayered(TextureRef::Stor01, x + 0.5f, y + 0.5f, 0);
    colours.row(y)[x] = {c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f};
}

// Column i, row j of the plane is the pixel (i - kFocusRadius, j -
// kFocusRadius) clamped into the image; the plane is `columns` wide.
void paddedLumaKernel(Plane<const Float4> colours, Plane<float> luma, int columns, int rows, int width, int height)
{
    const int i = cuda::globalX(), j = cuda::globalY();
    if (i >= columns || j >= rows)
        return;
    const int x = i - kFocusRadius, y = j - kFocusRadius;
    const int cx = x < 0 ? 0 : (x > width - 1 ? width - 1 : x);
    const int cy = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
    luma.row(j)[i] = colours.row(cy)[cx].x;
}

[[gnu::always_inline]] inline float colourDistance(const Float4& a, const Float4& b)
{
    const float dr = a.x - b.x, dg = a.y - b.y, db = a.z - b.z;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The spatial terms of the photo-consistency window, entry [dy + 4][dx + 4]
// for the offset (dx, dy): the same for every pixel, so computed once per
// launch.
struct PhotoSpatialTerms {
    float s[9][9];
};

PhotoSpatialTerms photoSpatialTerms()
{
    PhotoSpatialTerms t;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            t.s[dy + 4][dx + 4] = std::sqrt(float(dx * dx + dy * dy)) / 20.5f;
    return t;
}

// The reference image warped into each neighbour by Kernel015, one slice of
// `height` rows per neighbour in one pitched buffer.
struct WarpedNeighbours {
    const Uchar4* texels;
    std::uint64_t pitch; // texels from one row to the next
    int count;
};

[[gnu::always_inline]] inline Float4 warpedTexel(const WarpedNeighbours& warped, int k, int height, int x, int y)
{
    const Uchar4 t = warped.texels[(std::size_t(k) * std::size_t(height) + std::size_t(y)) * warped.pitch + x];
    return {float(t.x), float(t.y), float(t.z), float(t.w)};
}

// The photo-consistency cost of the pixel against every neighbour in turn:
// a weighted NCC over its 9 x 9 window, where the reference side's part of
// each sample's weight is the same for every neighbour and is computed once.
// `out` takes the minimum over the neighbours, in their order, of the costs
// that are defined (at least 21 samples at a like depth, both centres
// usable), starting from 255.
//
// A window sample's weights are taken together: lane 0 the reference
// image's, lane 1 + r the r-th rated neighbour's. The lanes' colour
// distances and their sums are computed side by side in groups of four
// with the operations, in the order, of one neighbour alone (the packed
// square root and quotient are the correctly rounded ones, as the scalar
// ones); the exponentials are the C library's, four lanes at a time where
// the processor has AVX2 and FMA (expLanesFma) and one call per lane
// elsewhere.
constexpr int kMaxNeighbours = int(kCameraSlots) - 1;
constexpr int kWeightLanes = (kMaxNeighbours + 1 + 3) / 4 * 4;

struct alignas(16) WeightLanes {
    float v[kWeightLanes];
};

#if defined(__SSE2__)
// Four floats stored one by one, read back without a vector load (which
// would wait for the four stores to retire).
[[gnu::always_inline]] inline __m128 fourStored(const float* p)
{
    return _mm_movelh_ps(_mm_unpacklo_ps(_mm_load_ss(p), _mm_load_ss(p + 1)),
                         _mm_unpacklo_ps(_mm_load_ss(p + 2), _mm_load_ss(p + 3)));
}

// A texel's four bytes in the low lane (a load of its own, so that the
// lanes are put together in registers).
[[gnu::always_inline]] inline __m128i texelWord(const Uchar4* p)
{
    std::int32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_cvtsi32_si128(word);
}
#endif

// One window texel's weight exponent in every lane, from its colour
// distance to the lane's centre colour and its spatial term, and its red
// value in sampleR (lane 0 the reference image's texel, the others the
// lanes' slices).
[[gnu::always_inline]] inline void laneWeights(const Uchar4* const (&slices)[kWeightLanes], std::size_t at,
                                               const Float4& c1, float s, [[maybe_unused]] int lanes,
                                               [[maybe_unused]] int groups, const WeightLanes& centreR,
                                               const WeightLanes& centreG, const WeightLanes& centreB,
                                               WeightLanes& sampleR, WeightLanes& weight)
{
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(30.5f), spatialTerm = _mm_set1_ps(s);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128i low = _mm_set1_epi32(0xFF);
    for (int g = 0; g < 4 * groups; g += 4) {
        const __m128i words = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(texelWord(slices[g] + at), texelWord(slices[g + 1] + at)),
            _mm_unpacklo_epi32(texelWord(slices[g + 2] + at), texelWord(slices[g + 3] + at)));
        __m128 sr = _mm_cvtepi32_ps(_mm_and_si128(words, low));
        __m128 sg = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8), low));
        __m128 sbl = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 16), low));
        if (g == 0) {
            sr = _mm_move_ss(sr, _mm_set_ss(c1.x));
            sg = _mm_move_ss(sg, _mm_set_ss(c1.y));
            sbl = _mm_move_ss(sbl, _mm_set_ss(c1.z));
        }
        const __m128 dr = _mm_sub_ps(_mm_load_ps(centreR.v + g), sr);
        const __m128 dg = _mm_sub_ps(_mm_load_ps(centreG.v + g), sg);
        const __m128 db = _mm_sub_ps(_mm_load_ps(centreB.v + g), sbl);
        const __m128 distance = _mm_sqrt_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db)));
        _mm_store_ps(weight.v + g, _mm_xor_ps(_mm_add_ps(_mm_div_ps(distance, scale), spatialTerm), sign));
        _mm_store_ps(sampleR.v + g, sr);
    }
#else
    for (int l = 0; l < lanes; ++l) {
        float r = c1.x, g = c1.y, b = c1.z;
        if (l > 0) {
            const Uchar4 t = slices[l][at];
            r = float(t.x);
            g = float(t.y);
            b = float(t.z);
        }
        sampleR.v[l] = r;
        const float dr = centreR.v[l] - r, dg = centreG.v[l] - g, db = centreB.v[l] - b;
        weight.v[l] = -(std::sqrt(dr * dr + dg * dg + db * db) / 30.5f + s);
    }
#endif
}

// Adds one window texel to the lanes' weighted sums: the weight is the
// product of the reference's and the lane's exponentials, squared.
[[gnu::always_inline]] inline void addLaneSums(const WeightLanes& exponential, const WeightLanes& sampleR, float a,
                                               [[maybe_unused]] int lanes, [[maybe_unused]] int groups, WeightLanes& sw,
                                               WeightLanes& sa, WeightLanes& sb, WeightLanes& saa, WeightLanes& sbb,
                                               WeightLanes& sab)
{
    const float w1 = exponential.v[0];
#if defined(__SSE2__)
    const __m128 w1s = _mm_set1_ps(w1), as = _mm_set1_ps(a);
    for (int g = 0; g < 4 * groups; g += 4) {
        const __m128 pair = _mm_mul_ps(w1s, fourStored(exponential.v + g));
        const __m128 w = _mm_mul_ps(pair, pair);
        const __m128 b = _mm_load_ps(sampleR.v + g);
        const __m128 wa = _mm_mul_ps(w, as), wb = _mm_mul_ps(w, b);
        _mm_store_ps(sw.v + g, _mm_add_ps(_mm_load_ps(sw.v + g), w));
        _mm_store_ps(sa.v + g, _mm_add_ps(_mm_load_ps(sa.v + g), wa));
        _mm_store_ps(sb.v + g, _mm_add_ps(_mm_load_ps(sb.v + g), wb));
        _mm_store_ps(saa.v + g, _mm_add_ps(_mm_load_ps(saa.v + g), _mm_mul_ps(wa, as)));
        _mm_store_ps(sbb.v + g, _mm_add_ps(_mm_load_ps(sbb.v + g), _mm_mul_ps(wb, b)));
        _mm_store_ps(sab.v + g, _mm_add_ps(_mm_load_ps(sab.v + g), _mm_mul_ps(wa, b)));
    }
#else
    for (int l = 1; l < lanes; ++l) {
        const float w = (w1 * exponential.v[l]) * (w1 * exponential.v[l]);
        const float b = sampleR.v[l];
        sw.v[l] += w;
        sa.v[l] += w * a;
        sb.v[l] += w * b;
        saa.v[l] += w * a * a;
        sbb.v[l] += w * b * b;
        sab.v[l] += w * a * b;
    }
#endif
}

template <bool ExpLanes>
[[gnu::always_inline]] inline void
photoConsistencyCosts(Plane<float> out, Plane<const float> depth, Plane<const Float4> colours, float tolerance,
                      const WarpedNeighbours& warped, int width, int height, const PhotoSpatialTerms& spatial)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    float running = 255.0f;
    const float d = depth.row(y)[x];
    if (!(d > 0.0f)) {
        out.row(y)[x] = running;
        return;
    }
    const float f = d * cuda::constantTable(cuda::ConstantTable::InverseFocal)[0];
    const Float4 c = colours.row(y)[x];
    const int count = warped.count < kMaxNeighbours ? warped.count : kMaxNeighbours;
    // The centre colours of the lanes and the slice each lane reads: the
    // rated neighbours in their order, lane 0 and the lanes past the last
    // one reading the first rated slice (their values are not used).
    WeightLanes centreR{}, centreG{}, centreB{};
    centreR.v[0] = c.x;
    centreG.v[0] = c.y;
    centreB.v[0] = c.z;
    const Uchar4* slices[kWeightLanes];
    int rated = 0;
    for (int k = 0; k < count; ++k) {
        const Float4 n = warpedTexel(warped, k, height, x, y);
        if (!(c.w < 49.0f && n.w < 49.0f))
            continue;
        centreR.v[1 + rated] = n.x;
        centreG.v[1 + rated] = n.y;
        centreB.v[1 + rated] = n.z;
        slices[1 + rated] = warped.texels + std::size_t(k) * std::size_t(height) * warped.pitch;
        ++rated;
    }
    if (rated > 0) {
        const int lanes = 1 + rated;
        const int groups = (lanes + 3) / 4;
        slices[0] = slices[1];
        for (int l = lanes; l < 4 * groups; ++l)
            slices[l] = slices[1];
        WeightLanes sampleR{}, weight{}, exponential{};
        WeightLanes sw{}, sa{}, sb{}, saa{}, sbb{}, sab{};
        int used = 0;
        const int x0 = x - 4 > 0 ? x - 4 : 0, x1 = x + 4 < width - 1 ? x + 4 : width - 1;
        const int y0 = y - 4 > 0 ? y - 4 : 0, y1 = y + 4 < height - 1 ? y + 4 : height - 1;
        for (int v = y0; v <= y1; ++v) {
            const float* depthRow = depth.row(v);
            const Float4* colourRow = colours.row(v);
            const float* spatialRow = spatial.s[v - y + 4];
            const std::size_t rowOffset = std::size_t(v) * warped.pitch;
            for (int u = x0; u <= x1; ++u) {
                const float e = depthRow[u];
                if (!(e > 0.0f) || !(std::fabs(d - e) / f < tolerance))
                    continue;
                const Float4 c1 = colourRow[u];
                const float s = spatialRow[u - x + 4];
                const std::size_t at = rowOffset + std::size_t(u);
                laneWeights(slices, at, c1, s, lanes, groups, centreR, centreG, centreB, sampleR, weight);
#if defined(VM_EXP_LANES_FMA)
                if constexpr (ExpLanes) {
                    // Every lane of the groups: the ones past the last rated
                    // neighbour are summed but never read.
                    expLanesFma(weight.v, exponential.v, 4 * groups);
                } else
#endif
                {
                    for (int l = 0; l < lanes; ++l)
                        exponential.v[l] = std::exp(weight.v[l]);
                }
                const float a = c1.x;
                addLaneSums(exponential, sampleR, a, lanes, groups, sw, sa, sb, saa, sbb, sab);
                ++used;
            }
        }
        if (used >= 21)
            for (int l = 1; l < lanes; ++l) {
                const float ncc = (sw.v[l] * sab.v[l] - sa.v[l] * sb.v[l]) /
                                  std::sqrt((sw.v[l] * saa.v[l] - sa.v[l] * sa.v[l]) *
                                            (sw.v[l] * sbb.v[l] - sb.v[l] * sb.v[l]));
                float t = (ncc + 1.0f) / 2.0f;
                // An undefined ncc (no variance) keeps the running minimum.
                t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
                const float cost = (1.0f - t) * 255.0f;
                running = cost < running ? cost : running;
            }
    }
    out.row(y)[x] = running;
}

void Kernel016(Plane<float> out, Plane<const float> depth, Plane<const Float4> colours, float tolerance,
               WarpedNeighbours warped, int width, int height, PhotoSpatialTerms spatial)
{
    photoConsistencyCosts<false>(out, depth, colours, tolerance, warped, width, height, spatial);
}

#if defined(VM_EXP_LANES_FMA)
// Kernel016 with the exponentials four lanes at a time, for processors with
// AVX2 and FMA: the same values.
[[gnu::flatten, gnu::target("avx2,fma")]] void Kernel016Fma(Plane<float> out, Plane<const float> depth,
                                                            Plane<const Float4> colours, float tolerance,
                                                            WarpedNeighbours warped, int width, int height,
                                                            PhotoSpatialTerms spatial)
{
    photoConsistencyCosts<true>(out, depth, colours, tolerance, warped, width, height, spatial);
}
#endif

// The focus kernel's weights, entry [dy + 5][dx + 5] for the offset (dx, dy),
// computed once per launch.
struct FocusWeights {
    float w[2 * kFocusRadius + 1][2 * kFocusRadius + 1];
};

FocusWeights focusWeights()
{
    FocusWeights t;
    for (int dy = -kFocusRadius; dy <= kFocusRadius; ++dy)
        for (int dx = -kFocusRadius; dx <= kFocusRadius; ++dx)
            t.w[dy + kFocusRadius][dx + kFocusRadius] = focusKernelWeight(float(dx * dx + dy * dy));
    return t;
}

using Lanes = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes loadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The focus response of a run of kRun pixels of row y from the padded luma
// plane (its rows at least kRun - 1 columns wider than the image and its
// border): each lane sums its window in the order of the offsets, as one
// pixel alone would. Pixels whose texture code is 50 or more are 0.
void Kernel025(Plane<float> out, Plane<const Float4> colours, Plane<const float> luma, int width, int height,
               FocusWeights weights)
{
    const int x0 = cuda::globalX() * kRun, y = cuda::globalY();
    if (x0 >= width || y >= height)
        return;
    const int n = width - x0 < kRun ? width - x0 : kRun;
    const Float4* colourRow = colours.row(y);
    float* outRow = out.row(y);
    bool any = false;
    for (int l = 0; l < n; ++l)
        any = any || colourRow[x0 + l].w < 50.0f;
    if (!any) {
        for (int l = 0; l < n; ++l)
            outRow[x0 + l] = 0.0f;
        return;
    }
    static_assert(kRun == 8, "two groups of four lanes");
    Lanes low = {0.0f, 0.0f, 0.0f, 0.0f}, high = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int dy = 0; dy <= 2 * kFocusRadius; ++dy) {
        // Padded column x0 + dx + kFocusRadius holds image column x0 + dx.
        const float* g = luma.row(y + dy) + x0;
        const float* w = weights.w[dy];
        for (int dx = 0; dx <= 2 * kFocusRadius; ++dx) {
            low += loadLanes(g + dx) * w[dx];
            high += loadLanes(g + dx + 4) * w[dx];
        }
    }
    float sums[kRun];
    std::memcpy(sums, &low, sizeof low);
    std::memcpy(sums + 4, &high, sizeof high);
    for (int l = 0; l < n; ++l) {
        if (colourRow[x0 + l].w >= 50.0f) {
            outRow[x0 + l] = 0.0f;
            continue;
        }
        const float response = sums[l] / 0.01f;
        outRow[x0 + l] = response > 0.1f ? response : 0.1f;
    }
}

// Jump flooding keeps each pixel's nearest seed so far as two planes, the
// seed's x and y, in one buffer of four planes: the seeds a pass reads and
// the ones it writes.
struct SeedPlanes {
    Plane<float> x;
    Plane<float> y;
};

SeedPlanes seedPlanes(const DevicePitchedBuffer& buffer, int height, int which)
{
    const std::uint64_t h = std::uint64_t(height);
    return SeedPlanes{planeOf<float>(buffer, 2 * h * std::uint64_t(which)),
                      planeOf<float>(buffer, 2 * h * std::uint64_t(which) + h)};
}

[[gnu::always_inline]] inline float seedDistance(float sx, float sy, int x, int y)
{
    const float dx = sx - float(x), dy = sy - float(y);
    return std::sqrt(dx * dx + dy * dy);
}

// The seeds: pixels without depth, the border and pixels with a neighbour
// of depth more than `tolerance` footprints away are their own seed; the
// others start with one farther than any pixel.
void Kernel018(Plane<const float> depth, SeedPlanes seeds, float tolerance, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const float d = depth.row(y)[x];
    bool seed = !(d > 0.0f) || x == 0 || y == 0 || x == width - 1 || y == height - 1;
    if (!seed) {
        const float f = d * cuda::constantTable(cuda::ConstantTable::InverseFocal)[0];
        for (int j = -1; j <= 1 && !seed; ++j)
            for (int i = -1; i <= 1; ++i) {
                const float e = depth.row(y + j)[x + i];
                if (e > 0.0f && std::fabs(d - e) / f > tolerance) {
                    seed = true;
                    break;
                }
            }
    }
    seeds.x.row(y)[x] = seed ? float(x) : 10.0f * float(width);
    seeds.y.row(y)[x] = seed ? float(y) : 10.0f * float(height);
}

// One pixel of a flooding step: the nearest of its own seed and those of
// the eight pixels `step` away inside the image, the first of equals kept.
[[gnu::always_inline]] inline void floodPixel(int step, SeedPlanes src, SeedPlanes dst, int x, int y, int width,
                                              int height)
{
    float bx = src.x.row(y)[x], by = src.y.row(y)[x];
    float bestDistance = seedDistance(bx, by, x, y);
    for (int dy = -step; dy <= step; dy += step)
        for (int dx = -step; dx <= step; dx += step) {
            const int u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= width || v >= height)
                continue;
            const float sx = src.x.row(v)[u], sy = src.y.row(v)[u];
            const float distance = seedDistance(sx, sy, x, y);
            if (distance < bestDistance) {
                bx = sx;
                by = sy;
                bestDistance = distance;
            }
        }
    dst.x.row(y)[x] = bx;
    dst.y.row(y)[x] = by;
}

// A flooding step over a run of kRun pixels of a row. Where all the run's
// pixels have their neighbour at an offset inside the image, the lanes
// take it together with the same operations as floodPixel (a packed square
// root is the correctly rounded one, as the scalar one), offset by offset
// in the same order; elsewhere, and for a shorter last run, pixel by pixel.
void Kernel019(int step, SeedPlanes src, SeedPlanes dst, int width, int height)
{
    const int x0 = cuda::globalX() * kRun, y = cuda::globalY();
    if (x0 >= width || y >= height)
        return;
#if defined(__SSE2__)
    if (width - x0 >= kRun) {
        static_assert(kRun == 8, "two groups of four lanes");
        const __m128 py = _mm_set1_ps(float(y));
        __m128 px[2], bx[2], by[2], best[2];
        for (int h = 0; h < 2; ++h) {
            const float first = float(x0 + 4 * h);
            px[h] = _mm_setr_ps(first, first + 1.0f, first + 2.0f, first + 3.0f);
            bx[h] = _mm_loadu_ps(src.x.row(y) + x0 + 4 * h);
            by[h] = _mm_loadu_ps(src.y.row(y) + x0 + 4 * h);
            const __m128 ex = _mm_sub_ps(bx[h], px[h]), ey = _mm_sub_ps(by[h], py);
            best[h] = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)));
        }
        for (int dy = -step; dy <= step; dy += step) {
            const int v = y + dy;
            if (v < 0 || v >= height)
                continue;
            for (int dx = -step; dx <= step; dx += step) {
                const int u0 = x0 + dx;
                if (u0 >= 0 && u0 + kRun <= width) {
                    for (int h = 0; h < 2; ++h) {
                        const __m128 sx = _mm_loadu_ps(src.x.row(v) + u0 + 4 * h);
                        const __m128 sy = _mm_loadu_ps(src.y.row(v) + u0 + 4 * h);
                        const __m128 ex = _mm_sub_ps(sx, px[h]), ey = _mm_sub_ps(sy, py);
                        const __m128 distance = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)));
                        const __m128 nearer = _mm_cmplt_ps(distance, best[h]);
                        bx[h] = _mm_or_ps(_mm_and_ps(nearer, sx), _mm_andnot_ps(nearer, bx[h]));
                        by[h] = _mm_or_ps(_mm_and_ps(nearer, sy), _mm_andnot_ps(nearer, by[h]));
                        best[h] = _mm_or_ps(_mm_and_ps(nearer, distance), _mm_andnot_ps(nearer, best[h]));
                    }
                    continue;
                }
                alignas(16) float lx[kRun], ly[kRun], lb[kRun];
                for (int h = 0; h < 2; ++h) {
                    _mm_store_ps(lx + 4 * h, bx[h]);
                    _mm_store_ps(ly + 4 * h, by[h]);
                    _mm_store_ps(lb + 4 * h, best[h]);
                }
                for (int l = 0; l < kRun; ++l) {
                    const int u = u0 + l;
                    if (u < 0 || u >= width)
                        continue;
                    const float sx = src.x.row(v)[u], sy = src.y.row(v)[u];
                    const float distance = seedDistance(sx, sy, x0 + l, y);
                    if (distance < lb[l]) {
                        lx[l] = sx;
                        ly[l] = sy;
                        lb[l] = distance;
                    }
                }
                for (int h = 0; h < 2; ++h) {
                    bx[h] = _mm_load_ps(lx + 4 * h);
                    by[h] = _mm_load_ps(ly + 4 * h);
                    best[h] = _mm_load_ps(lb + 4 * h);
                }
            }
        }
        for (int h = 0; h < 2; ++h) {
            _mm_storeu_ps(dst.x.row(y) + x0 + 4 * h, bx[h]);
            _mm_storeu_ps(dst.y.row(y) + x0 + 4 * h, by[h]);
        }
        return;
    }
#endif
    const int n = width - x0 < kRun ? width - x0 : kRun;
    for (int l = 0; l < n; ++l)
        floodPixel(step, src, dst, x0 + l, y, width, height);
}

void Kernel020(SeedPlanes seeds, float* buffer, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    buffer[std::size_t(y) * pitch + x] = seedDistance(seeds.x.row(y)[x], seeds.y.row(y)[x], x, y);
}

struct MaskLaunch {
    int width;
    int height;

    // One thread per pixel.
    template <class Kernel, class... Args>
    HRESULT operator()(Kernel kernel, Args... args) const
    {
        return over(width, height, kernel, args...);
    }
    // One thread per run of kRun pixels of a row.
    template <class Kernel, class... Args>
    HRESULT runs(Kernel kernel, Args... args) const
    {
        return over((width + kRun - 1) / kRun, height, kernel, args...);
    }
    template <class Kernel, class... Args>
    static HRESULT over(int columns, int rows, Kernel kernel, Args... args)
    {
        cuda::launchKernel(cuda::gridFor(unsigned(columns), unsigned(rows)), cuda::kBlock16x16, cuda::kDefaultStream,
                           kernel, args...);
        return gpuRuntimeResult(cuda::deviceSynchronize());
    }
};

HRESULT copyBufferToHost(const DevicePitchedBuffer& buffer, float* host, int width, int height)
{
    const std::size_t row = std::size_t(width) * sizeof(float);
    return gpuRuntimeResult(cuda::memcpy2D(host, row, buffer.pointer, buffer.pitchBytes, row, std::size_t(height),
                                           cuda::CopyKind::DeviceToHost));
}

// The photo-consistency into `out` (255 everywhere without neighbours).
HRESULT runPhotoConsistency(Plane<const float> depth, Plane<const Float4> colours, int device,
                            const GpuUploadContext& context, int width, int height, float tolerance,
                            const DevicePitchedBuffer& out, float* photo, const MaskLaunch& run)
{
    // Every neighbour warped first, then the costs against all of them in
    // one pass.
    const DeviceImageInfo& info = context.imageInfo[device];
    const int neighbours = info.slotCount - 1 < int(kCameraSlots) - 1 ? info.slotCount - 1 : int(kCameraSlots) - 1;
    if (neighbours <= 0) {
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i)
            photo[i] = 255.0f;
        return S_OK;
    }
    DevicePitchedBuffer P;
    HRESULT hr = allocPitchedBuffer(&P, 4, std::uint64_t(width), std::uint64_t(height) * std::uint64_t(neighbours));
    auto* warped = static_cast<Uchar4*>(P.pointer);
    for (int i = 1; i <= neighbours && SUCCEEDED(hr); ++i) {
        const CameraPairData pair{0, i, info.widths[0], info.heights[0], info.widths[i], info.heights[i]};
        hr = run(Kernel015, warped + std::size_t(i - 1) * std::size_t(height) * P.pitchElements, P.pitchElements, depth,
                 width, height, pair);
    }
    const WarpedNeighbours neighbourTexels{warped, P.pitchElements, neighbours};
    if (SUCCEEDED(hr)) {
        const bool lanes = expLanesAvailable();
#if defined(VM_EXP_LANES_FMA)
        if (lanes)
            hr = run(Kernel016Fma, planeOf<float>(out), depth, colours, tolerance, neighbourTexels, width, height,
                     photoSpatialTerms());
#endif
        if (!lanes)
            hr = run(Kernel016, planeOf<float>(out), depth, colours, tolerance, neighbourTexels, width, height,
                     photoSpatialTerms());
    }
    if (SUCCEEDED(hr))
        hr = copyBufferToHost(out, photo, width, height);
    const HRESULT freedP = freePitchedBuffer(&P);
    return FAILED(hr) ? hr : freedP;
}

} // namespace

HRESULT computePhotoConsistencyAndFocus(DevicePitchedBuffer& D, int device, const GpuUploadContext& context,
                                        std::int32_t width, std::int32_t height, float tolerance, float* photo,
                                        float* focus)
{
    if (device < 0 || device >= int(kUploadDeviceSlots) || !photo || !focus)
        return E_INVALIDARG;
    const MaskLaunch run{width, height};
    // The reference colours, the padded luma (rows long enough for a last
    // run of kRun lanes) and one output plane, read back twice.
    const int lumaColumns = (width + kRun - 1) / kRun * kRun + 2 * kFocusRadius;
    const int lumaRows = height + 2 * kFocusRadius;
    DevicePitchedBuffer colours, luma, out;
    HRESULT hr = allocPitchedBuffer(&colours, sizeof(Float4), std::uint64_t(width), std::uint64_t(height));
    if (SUCCEEDED(hr))
        hr = allocPitchedBuffer(&luma, sizeof(float), std::uint64_t(lumaColumns), std::uint64_t(lumaRows));
    if (SUCCEEDED(hr))
        hr = allocPitchedBuffer(&out, sizeof(float), std::uint64_t(width), std::uint64_t(height));
    const Plane<const float> depth = readOnly(planeOf<float>(D));
    const Plane<const Float4> colourPlane = readOnly(planeOf<Float4>(colours));
    if (SUCCEEDED(hr))
        hr = run(referenceColoursKernel, planeOf<Float4>(colours), int(width), int(height));
    if (SUCCEEDED(hr))
        hr = runPhotoConsistency(depth, colourPlane, device, context, width, height, tolerance, out, photo, run);
    if (SUCCEEDED(hr))
        hr = MaskLaunch::over(lumaColumns, lumaRows, paddedLumaKernel, colourPlane, planeOf<float>(luma), lumaColumns,
                              lumaRows, int(width), int(height));
    if (SUCCEEDED(hr))
        hr = run.runs(Kernel025, planeOf<float>(out), colourPlane, readOnly(planeOf<float>(luma)), int(width),
                      int(height), focusWeights());
    if (SUCCEEDED(hr))
        hr = copyBufferToHost(out, focus, width, height);
    const HRESULT freedColours = freePitchedBuffer(&colours);
    const HRESULT freedLuma = freePitchedBuffer(&luma);
    const HRESULT freedOut = freePitchedBuffer(&out);
    if (SUCCEEDED(hr))
        hr = FAILED(freedColours) ? freedColours : (FAILED(freedLuma) ? freedLuma : freedOut);
    return hr;
}

HRESULT computeMasksOnDevice(int device, const GpuUploadContext& context, std::int32_t width, std::int32_t height,
                             const float* depth, float tolerance, float* photo, float* distance, float* focus)
{
    if (!depth || !photo || !distance || !focus)
        return E_POINTER;
    if (width <= 0 || height <= 0 || device < 0 || device >= int(kUploadDeviceSlots))
        return E_INVALIDARG;
    const MaskLaunch run{width, height};
    DevicePitchedBuffer D;
    HRESULT hr = allocPitchedBuffer(&D, sizeof(float), std::uint64_t(width), std::uint64_t(height));
    const std::size_t row = std::size_t(width) * sizeof(float);
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::memcpy2D(D.pointer, D.pitchBytes, depth, row, row, std::size_t(height),
                                             cuda::CopyKind::HostToDevice));
    if (SUCCEEDED(hr))
        hr = computePhotoConsistencyAndFocus(D, device, context, width, height, tolerance, photo, focus);
    // Two sets of seed planes: the ones a step reads and the ones it writes.
    DevicePitchedBuffer S;
    if (SUCCEEDED(hr))
        hr = allocPitchedBuffer(&S, sizeof(float), std::uint64_t(width), 4 * std::uint64_t(height));
    if (SUCCEEDED(hr))
        hr = run(Kernel018, readOnly(planeOf<float>(D)), seedPlanes(S, height, 0), tolerance, int(width), int(height));
    int src = 0, dst = 1;
    for (int pass = 0; pass < 2 && SUCCEEDED(hr); ++pass) {
        int m = width < height ? width : height;
        while (m > 1 && SUCCEEDED(hr)) {
            m /= 2;
            hr = run.runs(Kernel019, m, seedPlanes(S, height, src), seedPlanes(S, height, dst), int(width),
                          int(height));
            const int t = src;
            src = dst;
            dst = t;
        }
    }
    float* buffer = static_cast<float*>(D.pointer);
    if (SUCCEEDED(hr))
        hr = run(Kernel020, seedPlanes(S, height, src), buffer, D.pitchElements, int(width), int(height));
    if (SUCCEEDED(hr))
        hr = copyBufferToHost(D, distance, width, height);
    const HRESULT freedS = freePitchedBuffer(&S);
    const HRESULT freedD = freePitchedBuffer(&D);
    if (SUCCEEDED(hr))
        hr = FAILED(freedS) ? freedS : freedD;
    return hr;
}

} // namespace vm
