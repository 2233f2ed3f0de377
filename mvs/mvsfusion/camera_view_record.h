// The 112-byte camera record of a depth data object (a photo depth map or a
// laser scan), as the depth-sample object keeps one per data object and the
// sparse camera source fills it too: 28 values of 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

struct CameraViewRecord {
    // Four vectors of 4 floats: per unit depth the world offset per pixel
    // column (c0), per pixel row (c1) and at pixel (0, 0) (c2); then the
    // camera centre (c3). As the columns of a 4 x 4 matrix they map camera
    // coordinates (x, y, z, 1) to world coordinates.
    float rows[16];
    float pieceWidth, pieceHeight; // in pixels
    // The data object's window in normalised image units: left, top, width,
    // height.
    float window[4];
    float depthLimit; // a value the data object reports
    std::uint32_t widthInPieces, heightInPieces;
    std::uint32_t cameraIndex;
    std::uint32_t key;
    float weight;
};

static_assert(sizeof(CameraViewRecord) == 112);
static_assert(offsetof(CameraViewRecord, pieceWidth) == 64 && offsetof(CameraViewRecord, depthLimit) == 88 &&
              offsetof(CameraViewRecord, cameraIndex) == 100 && offsetof(CameraViewRecord, weight) == 108);

} // namespace vm
