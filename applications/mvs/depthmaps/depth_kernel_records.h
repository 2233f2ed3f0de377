// The small records that pass between the depth-map launchers and their
// kernels, declared once for both: the camera pair and similarity settings
// copied into kernel parameters, the planar patch a kernel thread builds
// from the camera tables, the estimation settings of one hypothesis run and
// the per-pixel depth sample of every depth map. The patch operations read
// the launching device's camera tables (camera_tables.h), so they run only
// inside kernels.
#pragma once

#include "platform/cuda/kernel_launch.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// A pair of camera slots and the image sizes that bound their projections
// (inside when 0 <= u <= width - 1 and 0 <= v <= height - 1).
struct CameraPairData {
    std::int32_t refCam; // slot, and layer of the uploaded images
    std::int32_t tgtCam;
    std::int32_t refWidth;
    std::int32_t refHeight;
    std::int32_t tgtWidth;
    std::int32_t tgtHeight;
};
static_assert(sizeof(CameraPairData) == 24);

struct SimilarityParamsData {
    // Exactly 1: the outer ring of the sampling pattern at full radius; any
    // other value: the ring shrinks with the local colour scale.
    std::uint8_t fullScale;
    std::uint8_t unused[3];
    float minApicalAngleDeg;
};
static_assert(sizeof(SimilarityParamsData) == 8 && alignof(SimilarityParamsData) == 4);

// The settings of one hypothesis estimation; starts with the similarity
// settings, which the tile routines change while they run.
struct DepthEstimationParams {
    SimilarityParamsData similarity;
    std::uint8_t tileFlags[3]; // all 0; the first is copied into the tile context
    std::uint8_t padding0;
    float tileValue;           // 80, copied into the tile context
    float depthMin;
    float depthMax;
    std::int32_t scale;        // always 1: the window at full resolution
    std::int32_t iterationCount;
    std::int32_t randomStepCount;
    std::uint8_t keepIntermediate;
    std::uint8_t padding1[3];
};
static_assert(std::is_standard_layout_v<DepthEstimationParams>);
static_assert(offsetof(DepthEstimationParams, tileFlags) == 8);
static_assert(offsetof(DepthEstimationParams, tileValue) == 12);
static_assert(offsetof(DepthEstimationParams, iterationCount) == 28);
static_assert(offsetof(DepthEstimationParams, keepIntermediate) == 36);

// The float that turns the settings' radians into degrees.
inline constexpr float kRadiansToDegrees = 57.2957763671875f;

// One pixel of a depth map, 8 bytes, rows packed top to bottom.
struct DepthSample {
    float depth;               // <= 0 (written -1) for no depth
    std::uint8_t costCode;     // 0 best .. 255 (also: no hypothesis)
    std::uint8_t textureCode;  // the reference image's fourth channel after upload
    std::uint8_t supportCode;  // resolution ratio x 16, 16..255
    std::uint8_t spreadCode;   // peak ratio x 6, 1..255
};
static_assert(sizeof(DepthSample) == 8);

// Depth -1, cost and texture 255, support and spread 0.
inline constexpr DepthSample kEmptyDepthSample = {-1.0f, 255, 255, 0, 0};

// Device cost 0..10000 to 0..255, truncated; out-of-range costs clamp.
std::uint8_t depthCostCode(float cost);
// Resolution ratio x 16, truncated and clamped to 16..255.
std::uint8_t depthSupportCode(float ratio);
// Peak ratio x 6, truncated and clamped to 1..255.
std::uint8_t depthSpreadCode(float ratio);

// ---------------------------------------------------------------------------
// Patches (inside kernels only).

struct Vec3f {
    float x;
    float y;
    float z;
};

// A planar surface piece in reference-camera coordinates: centre, unit
// normal and two unit in-plane axes, kept mutually perpendicular.
struct Patch {
    Vec3f p;
    Vec3f n;
    Vec3f x;
    Vec3f y;
};

namespace patch_detail {

inline Vec3f tableVector(cuda::ConstantTable table, int slot)
{
    const float* v = cuda::constantTable(table) + 3 * slot;
    return {v[0], v[1], v[2]};
}

inline float dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3f scaled(const Vec3f& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

inline Vec3f normalized(const Vec3f& v)
{
    const float length = std::sqrt(dot(v, v));
    return length > 0.0f ? scaled(v, 1.0f / length) : v;
}

// Rodrigues' formula about the unit axis k, then renormalised.
inline Vec3f rotated(const Vec3f& v, const Vec3f& k, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float kv = dot(k, v);
    const Vec3f cross = {k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    const float one = 1.0f - c;
    return normalized({v.x * c + cross.x * s + k.x * kv * one, v.y * c + cross.y * s + k.y * kv * one,
                       v.z * c + cross.z * s + k.z * kv * one});
}

inline float radians(float degrees)
{
    return static_cast<float>(static_cast<double>(degrees) * 0.01745329251);
}

} // namespace patch_detail

// The patch at `depth` on the viewing ray of pixel `pix` of slot `cam`,
// facing that camera.
inline void computeFpPatch(Patch& patch, int cam, float depth, cuda::Float2 pix)
{
    const float* m = cuda::constantTable(cuda::ConstantTable::InverseProjection) + 12 * cam;
    const float h[4] = {pix.x * depth, pix.y * depth, depth, 1.0f};
    float p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = m[4 * r] * h[0] + m[4 * r + 1] * h[1] + m[4 * r + 2] * h[2] + m[4 * r + 3] * h[3];
    patch.p = {p[0], p[1], p[2]};
    patch.x = patch_detail::tableVector(cuda::ConstantTable::XAxis, cam);
    patch.y = patch_detail::tableVector(cuda::ConstantTable::YAxis, cam);
    patch.n = patch_detail::scaled(patch_detail::tableVector(cuda::ConstantTable::ZAxis, cam), -1.0f);
}

// The camera frame of slot `cam` tilted by rx about its x axis, then by ry
// about the tilted y axis (degrees); `p` is kept.
inline void rotatePatch(int cam, Patch& patch, float rx, float ry)
{
    using namespace patch_detail;
    const Vec3f x0 = tableVector(cuda::ConstantTable::XAxis, cam);
    const Vec3f y0 = tableVector(cuda::ConstantTable::YAxis, cam);
    const Vec3f n0 = scaled(tableVector(cuda::ConstantTable::ZAxis, cam), -1.0f);
    const float ax = radians(rx);
    const float ay = radians(ry);
    const Vec3f n1 = rotated(n0, x0, ax);
    const Vec3f y1 = rotated(y0, x0, ax);
    patch.y = y1;
    patch.n = rotated(n1, y1, ay);
    patch.x = rotated(x0, y1, ay);
}

// The angle in degrees (0..180) at the patch centre between the centres of
// slots a and b.
inline float computeApicalAngleDeg(const Patch& patch, int a, int b)
{
    using namespace patch_detail;
    const Vec3f ca = tableVector(cuda::ConstantTable::Centre, a);
    const Vec3f cb = tableVector(cuda::ConstantTable::Centre, b);
    const Vec3f da = normalized({ca.x - patch.p.x, ca.y - patch.p.y, ca.z - patch.p.z});
    const Vec3f db = normalized({cb.x - patch.p.x, cb.y - patch.p.y, cb.z - patch.p.z});
    float c = dot(da, db);
    c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
    const float angle = std::acos(c);
    return std::fabs(static_cast<float>(static_cast<double>(angle) / 0.017453292519943295));
}

} // namespace vm
