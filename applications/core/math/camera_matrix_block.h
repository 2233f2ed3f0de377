// The single-precision camera record of the GPU depth-map stage: one per
// image, copied as a whole into the device's constant tables, so its layout
// is fixed to the byte and the header stays free of host-only code.
//
// Every 4 x 4 group is four consecutive rows of four floats.
#pragma once

#include <cstddef>
#include <type_traits>

namespace vm {

struct alignas(16) CameraMatrixBlock {
    float intrinsic[16];        // K, padded to 4 x 4 with a unit (3, 3)
    float inverseIntrinsic[16]; // K^-1, padded likewise
    float rotation[16];         // R, padded likewise
    float translation[4];       // (t, 1)
    float centre[4];            // (C, 1) with C = -R^-1 t
    // P = K [R | t] by columns; each column carries a copy of its third
    // element in the fourth lane, so the depth of a projected point can be
    // read from either lane.
    float projection[16];
    // Columns of M = R^-1 K^-1, then (C, 1): turns (u, v, 1) scaled by depth
    // back into a world point.
    float backProjection[16];
};

static_assert(sizeof(CameraMatrixBlock) == 352, "the depth-map stage copies 352 bytes per camera");
static_assert(alignof(CameraMatrixBlock) == 16, "the device loads the block as 16-byte vectors");
static_assert(std::is_trivially_copyable_v<CameraMatrixBlock> && std::is_standard_layout_v<CameraMatrixBlock>,
              "the block is copied as raw bytes");
static_assert(offsetof(CameraMatrixBlock, inverseIntrinsic) == 64);
static_assert(offsetof(CameraMatrixBlock, rotation) == 128);
static_assert(offsetof(CameraMatrixBlock, translation) == 192);
static_assert(offsetof(CameraMatrixBlock, centre) == 208);
static_assert(offsetof(CameraMatrixBlock, projection) == 224);
static_assert(offsetof(CameraMatrixBlock, backProjection) == 288);

} // namespace vm
