// The photo-consistency measure of the depth maps: how well a patch explains
// the images of two camera slots. A sparse pattern of pixels about the
// patch's projection in the reference slot is carried into the target slot
// by the homography the patch plane induces; every sample pair is weighted
// by its colour likeness to the centre pixel in both images and by its
// distance (adaptive support weights), and the weighted normalised
// cross-correlation of the first colour channel is returned as a
// dissimilarity in 0..1: 0 for identical windows, 1 for anti-correlated
// ones and whenever the pair cannot be compared.
//
// Device functions: they read the launching device's camera tables, the
// sampling pattern and the uploaded images (Stor01), so they run only
// inside kernels.
#pragma once

#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm {

// Colour scales above this (49/255) mark a centre pixel not to compare.
inline constexpr float kSimilarityMaxColourScale = 0.19215686f;
// The colour scale at which the outer ring reaches its full radius (50/255).
inline constexpr float kSimilarityFullRingScale = 0.19607843f;
// Weighted variances up to this fraction of the weighted second moment
// (sw s11 against s1 s1) count as none: about 80 units in the last place,
// above what the sums' rounding leaves of a flat window.
inline constexpr float kSimilarityFlatVariance = 1e-5f;
// Entries of the sampling pattern with the unscaled spatial term.
inline constexpr int kPatternInnerEntries = 24;

// The instructions a copy of the similarity (and of the scoring of a cell
// over its pairs) is written for. The AVX2 copy is the same arithmetic
// inlined into a function compiled for AVX2 (no FMA, and the project
// contracts no products into sums), its texture reads eight at a time
// where the baseline's are four: every operation and its order per lane
// stay as in the baseline, so the values agree bit for bit.
// The AVX2 copy runs only where the processor has AVX2.
enum class ScoringInstructions { Baseline, Avx2 };

namespace similarity_detail {

inline const float* slotTable(cuda::ConstantTable table, int slot, int perSlot)
{
    return cuda::constantTable(table) + perSlot * slot;
}

// m (3 x 3, row-major) times v.
inline Vec3f times3(const float* m, const Vec3f& v)
{
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// a (3 x 3) times b (3 x 3), both row-major.
inline void product3(const float* a, const float* b, float* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

#if defined(__SSE2__)
// Row r of m (3 x 3, row-major) in lanes 0 .. 2, 0 in lane 3.
inline __m128 row3(const float* m, int r) { return _mm_setr_ps(m[3 * r], m[3 * r + 1], m[3 * r + 2], 0.0f); }

// A row of a product a b as product3 sums it, lane by lane: a0 b0 + a1 b1 +
// a2 b2 with a's three entries of the row broadcast and b's rows in lanes.
inline __m128 productRow(__m128 a0, __m128 a1, __m128 a2, const __m128 (&b)[3])
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, b[0]), _mm_mul_ps(a1, b[1])), _mm_mul_ps(a2, b[2]));
}
#endif

// The homogeneous image of (x, y, 1) under h, divided by its third component.
inline cuda::Float2 mapped(const float* h, float x, float y)
{
    const float u = h[0] * x + h[1] * y + h[2];
    const float v = h[3] * x + h[4] * y + h[5];
    const float w = h[6] * x + h[7] * y + h[8];
    return {u / w, v / w};
}

inline float squaredColourDistance(const cuda::Float4& a, const cuda::Float4& b)
{
    const float d0 = a.x - b.x;
    const float d1 = a.y - b.y;
    const float d2 = a.z - b.z;
    return d0 * d0 + d1 * d1 + d2 * d2;
}

inline float colourDistance(const cuda::Float4& a, const cuda::Float4& b)
{
    return std::sqrt(squaredColourDistance(a, b));
}

// The squared colour distances of N reads (channel c of read e in
// planes[c][e]) to the centre pixel c, as squaredColourDistance gives them,
// and the reads' first channels.
template <int N>
inline void squaredDistances(const cuda::Float4& c, const float (&planes)[4][N], float* __restrict squares,
                             float* __restrict first)
{
    for (int e = 0; e < N; ++e) {
        const float d0 = c.x - planes[0][e];
        const float d1 = c.y - planes[1][e];
        const float d2 = c.z - planes[2][e];
        squares[e] = d0 * d0 + d1 * d1 + d2 * d2;
        first[e] = planes[0][e];
    }
}

// out[i] = √in[i] for N entries. Square roots are correctly rounded either
// way; the packed instruction leaves out the library call's error path
// (errno for negative arguments, which sums of squares never are), which
// keeps std::sqrt out of vector registers.
template <int N>
inline void squareRoots(const float* in, float* out)
{
#if defined(__SSE2__)
    static_assert(N % 4 == 0);
    for (int i = 0; i < N; i += 4)
        _mm_storeu_ps(out + i, _mm_sqrt_ps(_mm_loadu_ps(in + i)));
#else
    for (int i = 0; i < N; ++i)
        out[i] = std::sqrt(in[i]);
#endif
}

#if defined(VM_CUDA_AVX2_READS)
// squareRoots eight at a time, for code compiled for AVX2 only.
template <int N>
[[gnu::target("avx2")]] inline void squareRootsAvx2(const float* in, float* out)
{
    static_assert(N % 8 == 0);
    for (int i = 0; i < N; i += 8)
        _mm256_storeu_ps(out + i, _mm256_sqrt_ps(_mm256_loadu_ps(in + i)));
}
#endif

// squareRoots with the given copy's instructions.
template <ScoringInstructions Instructions, int N>
inline void squareRootsFor(const float* in, float* out)
{
#if defined(VM_CUDA_AVX2_READS)
    if constexpr (Instructions == ScoringInstructions::Avx2 && N % 8 == 0) {
        squareRootsAvx2<N>(in, out);
        return;
    }
#endif
    squareRoots<N>(in, out);
}

// The reads of one side, all Count entries at once, into planes with the
// given copy's instructions.
template <ScoringInstructions Instructions, int Count>
inline void readPlanes(const float* x, const float* y, int layer, float (&planes)[4][Count])
{
#if defined(VM_CUDA_AVX2_READS)
    if constexpr (Instructions == ScoringInstructions::Avx2) {
        cuda::tex2DLayeredPlanesAvx2<Count>(cuda::TextureRef::Stor01, x, y, layer, planes);
        return;
    }
#endif
    cuda::tex2DLayeredPlanes<Count>(cuda::TextureRef::Stor01, x, y, layer, planes);
}

inline bool inside(const cuda::Float2& u, int width, int height)
{
    return u.x >= 0.0f && u.x <= float(width - 1) && u.y >= 0.0f && u.y <= float(height - 1);
}

// Entries [First, Last) of the sampling pattern scaled by `scale` about u1
// in the reference image, their images under h in the target image and
// their scaled spatial terms. `columns` holds the pattern's offsets and
// spatial terms column by column (ConstantTable::PatternColumns), so that
// the compiler loads the entries of a group of lanes at once. Independent
// lanes with a fixed count.
template <int First, int Last>
inline void samplePositions(const float* columns, const float* h, cuda::Float2 u1, float scale, float* q1x, float* q1y,
                            float* q2x, float* q2y, float* spatial)
{
    constexpr int kColumn = static_cast<int>(kPatternEntries);
    for (int e = First; e < Last; ++e) {
        const float px = columns[e], py = columns[kColumn + e], pt = columns[2 * kColumn + e];
        spatial[e] = scale * pt;
        const float x1 = u1.x + scale * px;
        const float y1 = u1.y + scale * py;
        const float hu = h[0] * x1 + h[1] * y1 + h[2];
        const float hv = h[3] * x1 + h[4] * y1 + h[5];
        const float hw = h[6] * x1 + h[7] * y1 + h[8];
        q1x[e] = x1;
        q1y[e] = y1;
        q2x[e] = hu / hw;
        q2y[e] = hv / hw;
    }
}

// Lanes of the similarity's sums.
inline constexpr int kSimilarityLanes = 4;

// a where c holds, b elsewhere, through the bits: a conditional of floats
// is a branch to the compiler, which keeps the loop from its lanes.
inline float pick(bool c, float a, float b)
{
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
    std::uint32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    const std::uint32_t bits = (ia & mask) | (ib & ~mask);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// 2^z for z <= 0, to within 2e-7 relative (about 2 units in the last
// place): 2^round(z) from the exponent bits times a polynomial of the
// remainder in [-0.5, 0.5]. Below -126 it is 0 (where 2^z is subnormal),
// -infinity gives 0 and not a number gives not a number. Branch-free, so
// that the compiler computes four at a time.
inline float exp2NonPositive(float z)
{
    const float zc = pick(z < -127.0f, -127.0f, z);
    // Adding and taking away 1.5 * 2^23 rounds to the nearest whole number.
    const float n = (zc + 12582912.0f) - 12582912.0f;
    const float f = zc - n;
    const float p = ((((((1.535336188319500e-4f * f + 1.339887440266574e-3f) * f + 9.618437357674640e-3f) * f +
                        5.550332471162809e-2f) *
                           f +
                       2.402264791363012e-1f) *
                          f +
                      6.931472028550421e-1f) *
                     f) +
                    1.0f;
    // n in -127..0 (0 for not a number, whose remainder stays one): its
    // power of two is the float with biased exponent n + 127.
    const float whole = pick(n == n, n, 0.0f);
    const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// The weights of Count sample pairs, exp(-(d1 / g + t)) exp(-(d2 / g + t))
// taken as one power of two of the sum, and their six sums (weight, both
// first channels, their squares and their product) in lanes, entry e in
// lane e % kSimilarityLanes. Count is a multiple of the lanes.
template <int Count>
inline void weightedSums(const float* __restrict d1, const float* __restrict d2, const float* __restrict f1,
                         const float* __restrict f2, const float* __restrict spatial, float g,
                         float (&__restrict lanes)[6][kSimilarityLanes])
{
    static_assert(Count % kSimilarityLanes == 0, "whole groups of lanes");
    constexpr float kLog2E = 1.44269504f;
    float w[Count];
    for (int k = 0; k < Count; ++k)
        w[k] = exp2NonPositive(-((d1[k] / g + spatial[k]) + (d2[k] / g + spatial[k])) * kLog2E);
    float sw[kSimilarityLanes] = {}, s1[kSimilarityLanes] = {}, s2[kSimilarityLanes] = {};
    float s11[kSimilarityLanes] = {}, s22[kSimilarityLanes] = {}, s12[kSimilarityLanes] = {};
    for (int e = 0; e < Count; e += kSimilarityLanes) {
        for (int l = 0; l < kSimilarityLanes; ++l) {
            const int k = e + l;
            sw[l] += w[k];
            s1[l] += w[k] * f1[k];
            s2[l] += w[k] * f2[k];
            s11[l] += w[k] * f1[k] * f1[k];
            s22[l] += w[k] * f2[k] * f2[k];
            s12[l] += w[k] * f1[k] * f2[k];
        }
    }
    for (int l = 0; l < kSimilarityLanes; ++l) {
        lanes[0][l] = sw[l];
        lanes[1][l] = s1[l];
        lanes[2][l] = s2[l];
        lanes[3][l] = s11[l];
        lanes[4][l] = s22[l];
        lanes[5][l] = s12[l];
    }
}

inline float laneTotal(const float (&lane)[kSimilarityLanes]) { return (lane[0] + lane[1]) + (lane[2] + lane[3]); }

// The dissimilarity in 0..1 of Count sample pairs from their colour
// distances to the centre pixels (d1, d2), first channels (f1, f2) and
// spatial terms, with colour scale g: the weighted normalised
// cross-correlation of f1 and f2 mapped from -1..1 to 1..0; 1 when it is
// undefined.
template <int Count>
inline float weightedDissimilarity(const float* d1, const float* d2, const float* f1, const float* f2,
                                   const float* spatial, float g)
{
    // The weights and the six sums in four lanes, entry e in lane e % 4,
    // the lanes added at the end.
    float lanes[6][kSimilarityLanes];
    weightedSums<Count>(d1, d2, f1, f2, spatial, g, lanes);
    const float sw = laneTotal(lanes[0]), s1 = laneTotal(lanes[1]), s2 = laneTotal(lanes[2]);
    const float s11 = laneTotal(lanes[3]), s22 = laneTotal(lanes[4]), s12 = laneTotal(lanes[5]);
    // A window whose weighted variance is within the sums' rounding of 0
    // (flat, or flat but for a fraction of one 8-bit step) has no defined
    // correlation: the differences below would be rounding noise.
    const float variance1 = sw * s11 - s1 * s1;
    const float variance2 = sw * s22 - s2 * s2;
    if (!(variance1 > kSimilarityFlatVariance * (sw * s11)) || !(variance2 > kSimilarityFlatVariance * (sw * s22)))
        return 1.0f;
    const float ncc = (sw * s12 - s1 * s2) / std::sqrt(variance1 * variance2);
    const float x = (ncc + 1.0f) / 2.0f;
    // Written so that an undefined correlation (not a number) clamps to 0.
    const float clamped = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    return 1.0f - clamped;
}

} // namespace similarity_detail

// What the homography from slot a to slot b takes from the pair alone:
// the rotation from a's frame to b's (R_b R_a^T, row-major) and b's centre
// seen from a in b's frame (R_b (C_b - C_a)). The camera tables hold it for
// every ordered pair of slots (ConstantTable::PairPlanes, written with the
// cameras), so a patch does not compute it again for every pair it scores.
inline constexpr int kPairPlaneFloats = 12;

inline void pairPlaneTerms(const float* rb, const float* rta, const Vec3f& ca, const Vec3f& cb,
                           float (&terms)[kPairPlaneFloats])
{
    using namespace similarity_detail;
    product3(rb, rta, terms);
    const Vec3f v = times3(rb, {cb.x - ca.x, cb.y - ca.y, cb.z - ca.z});
    terms[9] = v.x;
    terms[10] = v.y;
    terms[11] = v.z;
}

// The launching device's pair terms of slots a to b.
inline const float* pairPlaneTable(int a, int b)
{
    return cuda::constantTable(cuda::ConstantTable::PairPlanes) +
           kPairPlaneFloats * (static_cast<int>(kCameraSlots) * a + b);
}

// The homography of the plane through p with normal n (reference-frame
// world coordinates) from pixels of slot a to pixels of slot b, row-major,
// from the pair's terms (pairPlaneTerms) and a's rotation, centre and
// inverse intrinsics and b's intrinsics.
[[gnu::always_inline]] inline void planeHomography(float (&h)[9], const Vec3f& p, const Vec3f& n, const float* ra,
                                                   const Vec3f& ca, const float* terms, const float* kb,
                                                   const float* ika)
{
    using namespace similarity_detail;
    const Vec3f x = times3(ra, {p.x - ca.x, p.y - ca.y, p.z - ca.z});
    const Vec3f m = patch_detail::normalized(times3(ra, n));
    const float d = -patch_detail::dot(m, x);
    const float* mm = terms;
    const float* vs = terms + 9;
#if defined(__SSE2__)
    // A row of each matrix in lanes 0 .. 2, every lane with the operations
    // of the loops below in their order (lane 3 is padding, never stored).
    const __m128 ms4 = _mm_setr_ps(m.x, m.y, m.z, 0.0f);
    const __m128 d4 = _mm_set1_ps(d);
    __m128 plane[3];
    for (int r = 0; r < 3; ++r)
        plane[r] = _mm_add_ps(row3(mm, r), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(vs[r]), ms4), d4));
    __m128 left[3];
    for (int r = 0; r < 3; ++r)
        left[r] = productRow(_mm_set1_ps(kb[3 * r]), _mm_set1_ps(kb[3 * r + 1]), _mm_set1_ps(kb[3 * r + 2]), plane);
    const __m128 inverse[3] = {row3(ika, 0), row3(ika, 1), row3(ika, 2)};
    for (int r = 0; r < 3; ++r) {
        const __m128 row = productRow(_mm_shuffle_ps(left[r], left[r], _MM_SHUFFLE(0, 0, 0, 0)),
                                      _mm_shuffle_ps(left[r], left[r], _MM_SHUFFLE(1, 1, 1, 1)),
                                      _mm_shuffle_ps(left[r], left[r], _MM_SHUFFLE(2, 2, 2, 2)), inverse);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, row);
        h[3 * r] = lanes[0];
        h[3 * r + 1] = lanes[1];
        h[3 * r + 2] = lanes[2];
    }
#else
    const float ms[3] = {m.x, m.y, m.z};
    float plane[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            plane[3 * r + c] = mm[3 * r + c] + vs[r] * ms[c] / d;
    float left[9];
    product3(kb, plane, left);
    product3(left, ika, h);
#endif
}

// The homography of the plane through p with normal n from pixels of slot
// a to pixels of slot b, the pair's terms taken from the camera tables.
inline void computeHomography(float (&h)[9], const Vec3f& p, const Vec3f& n, int a, int b)
{
    using namespace similarity_detail;
    using cuda::ConstantTable;
    planeHomography(h, p, n, slotTable(ConstantTable::Rotation, a, 9),
                    patch_detail::tableVector(ConstantTable::Centre, a), pairPlaneTable(a, b),
                    slotTable(ConstantTable::K, b, 9), slotTable(ConstantTable::InverseK, a, 9));
}

// The reference side of a similarity, kept by a thread that scores one
// patch over several pairs: the reference slot's samples depend only on
// the slot, the patch's centre there and the ring scale, so the pairs
// with the same reference read them once. Slot -1 holds nothing.
struct SimilarityReferenceSamples {
    int slot = -1;
    cuda::Float2 centre{0.0f, 0.0f};
    float scale = 0.0f;
    float distances[kPatternEntries]; // colour distances to the centre pixel
    float values[kPatternEntries]; // first channels
};

// The dissimilarity of the patch between pair.refCam and pair.tgtCam, in
// 0..1 (only p and n of the patch and fullScale of the settings are read).
// With `reference`, the reference side's samples are taken from it when it
// holds the same slot, centre and scale, and left in it otherwise: the
// result is the same either way. `Instructions` is the copy's (Avx2 only
// inside a function compiled for AVX2); the result is the same for both.
template <ScoringInstructions Instructions = ScoringInstructions::Baseline>
inline float computePatchSimilarityValueNCCYKusingHomography(const Patch& patch, const CameraPairData& pair,
                                                             const SimilarityParamsData& params,
                                                             SimilarityReferenceSamples* reference = nullptr)
{
    using namespace similarity_detail;
    const int a = pair.refCam;
    const int b = pair.tgtCam;
    float h[9];
    computeHomography(h, patch.p, patch.n, a, b);

    const float* pa = slotTable(cuda::ConstantTable::Projection, a, 12);
    const float hu = pa[0] * patch.p.x + pa[1] * patch.p.y + pa[2] * patch.p.z + pa[3];
    const float hv = pa[4] * patch.p.x + pa[5] * patch.p.y + pa[6] * patch.p.z + pa[7];
    const float hw = pa[8] * patch.p.x + pa[9] * patch.p.y + pa[10] * patch.p.z + pa[11];
    const cuda::Float2 u1{hu / hw, hv / hw};
    const cuda::Float2 u2 = mapped(h, u1.x, u1.y);
    if (!inside(u1, pair.refWidth, pair.refHeight) || !inside(u2, pair.tgtWidth, pair.tgtHeight))
        return 1.0f;

    const cuda::Float4 c1 = cuda::tex2DLayered(cuda::TextureRef::Stor01, u1.x, u1.y, a);
    const cuda::Float4 c2 = cuda::tex2DLayered(cuda::TextureRef::Stor01, u2.x, u2.y, b);
    if (c1.w > kSimilarityMaxColourScale || c2.w > kSimilarityMaxColourScale)
        return 1.0f;
    const float g = c1.w > c2.w ? c1.w : c2.w;
    float s = 1.0f;
    if (params.fullScale != 1) {
        float ratio = g / kSimilarityFullRingScale;
        ratio = ratio < 0.0f ? 0.0f : (ratio > 1.0f ? 1.0f : ratio);
        s = ratio > 0.5f ? ratio : 0.5f;
    }

    const float* pattern = cuda::constantTable(cuda::ConstantTable::PatternColumns);
    // The sample positions in both images and the spatial terms first, then
    // the reads and the sums in the entries' order.
    constexpr int kEntries = static_cast<int>(kPatternEntries);
    float q1x[kEntries], q1y[kEntries], q2x[kEntries], q2y[kEntries], spatial[kEntries];
    samplePositions<0, kPatternInnerEntries>(pattern, h, u1, 1.0f, q1x, q1y, q2x, q2y, spatial);
    samplePositions<kPatternInnerEntries, kEntries>(pattern, h, u1, s, q1x, q1y, q2x, q2y, spatial);
    // The reads, all entries of a side at once, then the squared colour
    // distances to the centre pixels and their square roots; the reference
    // side only when it is not held already.
    float ownDistances[kEntries], ownValues[kEntries];
    float* d1 = reference ? reference->distances : ownDistances;
    float* f1 = reference ? reference->values : ownValues;
    const bool held = reference && reference->slot == a && reference->centre.x == u1.x && reference->centre.y == u1.y &&
                      reference->scale == s;
    float planes[4][kEntries];
    float squares[kEntries];
    if (!held) {
        readPlanes<Instructions, kEntries>(q1x, q1y, a, planes);
        squaredDistances<kEntries>(c1, planes, squares, f1);
        squareRootsFor<Instructions, kEntries>(squares, d1);
        if (reference) {
            reference->slot = a;
            reference->centre = u1;
            reference->scale = s;
        }
    }
    float d2[kEntries], f2[kEntries];
    readPlanes<Instructions, kEntries>(q2x, q2y, b, planes);
    squaredDistances<kEntries>(c2, planes, squares, f2);
    squareRootsFor<Instructions, kEntries>(squares, d2);
    return weightedDissimilarity<kEntries>(d1, d2, f1, f2, spatial, g);
}

} // namespace vm
