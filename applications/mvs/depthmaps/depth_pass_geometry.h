// Kernel-side geometry shared by the filter and merge passes over stored
// depth maps: the reference point of a pixel, its depth and projection in
// the neighbour's camera slot, and the pixel footprint of a slot. Camera
// slot 0 is the reference, slot 1 the current neighbour. Kernels only.
#pragma once

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "platform/cuda/kernel_launch.h"

namespace vm::depth_pass {

// g_iP[slot] applied to (a, b, c, 1).
inline Vec3f backProject(int slot, float a, float b, float c)
{
    const float* m = cuda::constantTable(cuda::ConstantTable::InverseProjection) + 12 * slot;
    const float h[4] = {a, b, c, 1.0f};
    float p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = m[4 * r] * h[0] + m[4 * r + 1] * h[1] + m[4 * r + 2] * h[2] + m[4 * r + 3] * h[3];
    return {p[0], p[1], p[2]};
}

// Row `row` of g_P[slot] applied to (X, 1).
inline float projectRow(int slot, int row, const Vec3f& X)
{
    const float* m = cuda::constantTable(cuda::ConstantTable::Projection) + 12 * slot + 4 * row;
    return m[0] * X.x + m[1] * X.y + m[2] * X.z + m[3];
}

inline float footprint(int slot, float depth)
{
    return depth * cuda::constantTable(cuda::ConstantTable::InverseFocal)[slot];
}

// The apical angle in degrees at X between the centres of slots 0 and 1.
inline float apicalAngle(const Vec3f& X)
{
    Patch patch{};
    patch.p = X;
    return computeApicalAngleDeg(patch, 0, 1);
}

// Where the reference point X lands in the neighbour: its depth z there and
// the projection (u, v), with the truncated column and row inside the
// neighbour and the depth strictly inside the neighbour map's range.
struct NeighbourProjection {
    float z;
    float u;
    float v;
    bool inside;
};

inline NeighbourProjection projectIntoNeighbour(const Vec3f& X, cuda::Float2 range, int width, int height)
{
    NeighbourProjection p{};
    p.z = projectRow(1, 2, X);
    p.u = projectRow(1, 0, X) / p.z;
    p.v = projectRow(1, 1, X) / p.z;
    // Truncation toward zero: a u in (-1, 0) still tests column 0.
    const float tu = std::trunc(p.u), tv = std::trunc(p.v);
    p.inside = tu >= 0.0f && tu < float(width) && tv >= 0.0f && tv < float(height) && range.x < p.z &&
               p.z < range.y;
    return p;
}

} // namespace vm::depth_pass
