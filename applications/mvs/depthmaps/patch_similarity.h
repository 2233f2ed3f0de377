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

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>

namespace vm {

// Colour scales above this (49/255) mark a centre pixel not to compare.
inline constexpr float kSimilarityMaxColourScale = 0.19215686f;
// The colour scale at which the outer ring reaches its full radius (50/255).
inline constexpr float kSimilarityFullRingScale = 0.19607843f;
// Entries of the sampling pattern with the unscaled spatial term.
inline constexpr int kPatternInnerEntries = 24;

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

// The homogeneous image of (x, y, 1) under h, divided by its third component.
inline cuda::Float2 mapped(const float* h, float x, float y)
{
    const float u = h[0] * x + h[1] * y + h[2];
    const float v = h[3] * x + h[4] * y + h[5];
    const float w = h[6] * x + h[7] * y + h[8];
    return {u / w, v / w};
}

inline float colourDistance(const cuda::Float4& a, const cuda::Float4& b)
{
    const float d0 = a.x - b.x;
    const float d1 = a.y - b.y;
    const float d2 = a.z - b.z;
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

inline bool inside(const cuda::Float2& u, int width, int height)
{
    return u.x >= 0.0f && u.x <= float(width - 1) && u.y >= 0.0f && u.y <= float(height - 1);
}

// Entries [First, Last) of the sampling pattern scaled by `scale` about u1
// in the reference image, their images under h in the target image and
// their scaled spatial terms. Independent lanes with a fixed count, which
// the compiler computes four at a time.
template <int First, int Last>
inline void samplePositions(const float (*pattern)[4], const float* h, cuda::Float2 u1, float scale, float* q1x,
                            float* q1y, float* q2x, float* q2y, float* spatial)
{
    for (int e = First; e < Last; ++e) {
        // The whole entry is read, so that the compiler loads entries four
        // at a time; the fourth component (10 in every entry) adds +0 to
        // the positive spatial term, which leaves it unchanged.
        const float px = pattern[e][0], py = pattern[e][1], pt = pattern[e][2], fourth = pattern[e][3];
        spatial[e] = scale * pt + 0.0f * fourth;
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

} // namespace similarity_detail

// The homography of the plane through p with normal n (reference-frame
// world coordinates) from pixels of slot a to pixels of slot b, row-major.
inline void computeHomography(float (&h)[9], const Vec3f& p, const Vec3f& n, int a, int b)
{
    using namespace similarity_detail;
    using cuda::ConstantTable;
    const float* ra = slotTable(ConstantTable::Rotation, a, 9);
    const float* rta = slotTable(ConstantTable::RotationT, a, 9);
    const float* rb = slotTable(ConstantTable::Rotation, b, 9);
    const float* kb = slotTable(ConstantTable::K, b, 9);
    const float* ika = slotTable(ConstantTable::InverseK, a, 9);
    const Vec3f ca = patch_detail::tableVector(ConstantTable::Centre, a);
    const Vec3f cb = patch_detail::tableVector(ConstantTable::Centre, b);

    const Vec3f x = times3(ra, {p.x - ca.x, p.y - ca.y, p.z - ca.z});
    const Vec3f m = patch_detail::normalized(times3(ra, n));
    const float d = -patch_detail::dot(m, x);
    float mm[9];
    product3(rb, rta, mm);
    const Vec3f v = times3(rb, {cb.x - ca.x, cb.y - ca.y, cb.z - ca.z});
    const float vs[3] = {v.x, v.y, v.z};
    const float ms[3] = {m.x, m.y, m.z};
    float plane[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            plane[3 * r + c] = mm[3 * r + c] + vs[r] * ms[c] / d;
    float left[9];
    product3(kb, plane, left);
    product3(left, ika, h);
}

// The dissimilarity of the patch between pair.refCam and pair.tgtCam, in
// 0..1 (only p and n of the patch and fullScale of the settings are read).
inline float computePatchSimilarityValueNCCYKusingHomography(const Patch& patch, const CameraPairData& pair,
                                                             const SimilarityParamsData& params)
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

    const float(*pattern)[4] = reinterpret_cast<const float(*)[4]>(cuda::constantTable(cuda::ConstantTable::Pattern));
    // The sample positions in both images and the spatial terms first, then
    // the reads and the sums in the entries' order.
    constexpr int kEntries = 88;
    float q1x[kEntries], q1y[kEntries], q2x[kEntries], q2y[kEntries], spatial[kEntries];
    samplePositions<0, kPatternInnerEntries>(pattern, h, u1, 1.0f, q1x, q1y, q2x, q2y, spatial);
    samplePositions<kPatternInnerEntries, kEntries>(pattern, h, u1, s, q1x, q1y, q2x, q2y, spatial);
    constexpr float kLog2E = 1.44269504f;
    float sw = 0.0f, s1 = 0.0f, s2 = 0.0f, s11 = 0.0f, s22 = 0.0f, s12 = 0.0f;
    for (int e = 0; e < kEntries; ++e) {
        const float t = spatial[e];
        const cuda::Float4 e1 = cuda::tex2DLayered(cuda::TextureRef::Stor01, q1x[e], q1y[e], a);
        const cuda::Float4 e2 = cuda::tex2DLayered(cuda::TextureRef::Stor01, q2x[e], q2y[e], b);
        const float w = std::exp2(-(colourDistance(c1, e1) / g + t) * kLog2E) *
                        std::exp2(-(colourDistance(c2, e2) / g + t) * kLog2E);
        const float f1 = e1.x;
        const float f2 = e2.x;
        sw += w;
        s1 += w * f1;
        s2 += w * f2;
        s11 += w * f1 * f1;
        s22 += w * f2 * f2;
        s12 += w * f1 * f2;
    }
    const float ncc = (sw * s12 - s1 * s2) / std::sqrt((sw * s11 - s1 * s1) * (sw * s22 - s2 * s2));
    const float x = (ncc + 1.0f) / 2.0f;
    // Written so that an undefined correlation (not a number) clamps to 0.
    const float clamped = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    return 1.0f - clamped;
}

} // namespace vm
