// Pieces shared by the residuals that tie one camera to a prior value (the
// position and orientation priors): the Jacobian columns of a 3-component
// residual with their accumulation, and the owner, block-id and type-id
// entries of the residual contract.
#pragma once

#include <cstdint>

namespace vm::prior_detail {

// One parameter's column of a 3-component residual's Jacobian.
struct Column {
    std::uint32_t position;
    double j[3];
};

// Adds J^T J (upper triangle, by parameter position) and -J^T r'.
inline void accumulateColumns(const Column* columns, std::uint32_t n, const double r[3], double* h,
                              std::uint64_t pitch, double* b)
{
    for (std::uint32_t u = 0; u < n; ++u) {
        const Column& cu = columns[u];
        b[cu.position] -= cu.j[0] * r[0] + cu.j[1] * r[1] + cu.j[2] * r[2];
        for (std::uint32_t v = 0; v < n; ++v) {
            const Column& cv = columns[v];
            if (cu.position <= cv.position)
                h[cu.position * pitch + cv.position] += cu.j[0] * cv.j[0] + cu.j[1] * cv.j[1] + cu.j[2] * cv.j[2];
        }
    }
}

inline void setOwner(void*, std::uint32_t) {}

// The one camera the prior touches.
template <class Prior>
std::uint32_t blockIds(const void* self, std::uint32_t* cameras)
{
    cameras[0] = static_cast<const Prior*>(self)->cameraIndex;
    return 1;
}

// (family, 0x10000 x pose kind, metric), the family telling free and
// rig-mounted cameras apart.
template <std::uint32_t FreeKind, std::uint32_t RigKind, std::uint32_t M, bool Rig, std::uint32_t PoseKind = 0>
std::uint32_t typeId(const void*, std::uint32_t* words)
{
    words[0] = Rig ? RigKind : FreeKind;
    words[1] = 0x10000u * PoseKind;
    words[2] = M;
    return 3;
}

} // namespace vm::prior_detail
