// The inputs of `vmprobe triangulate`: camera files turned into camera
// blocks of the engine's form, and observation lines "n c1 x1 y1 ... cn xn
// yn" turned into block observations. Kept apart from the command so the
// fuzz target reaches them.
#pragma once

#include "applications/bundle/records/bundle_records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmprobe {

// The longest observation line and the most observations of one line.
inline constexpr std::size_t kMaxTriangulateLine = 1u << 16;
inline constexpr std::uint32_t kMaxTriangulateObservations = 4096;

// The block of a camera file's numbers (K, three zeros, R with the camera
// axes as columns, C, width, height): rotation R^T, translation -R^T C,
// model 0x200 with focal fx / max(w, h), principal point 0, aspect 1, skew
// 0, no distortion, pixel scale max(w, h). The file's K is kept for the
// observations. False with a static reason when K cannot be inverted or the
// focal is not positive.
struct TriangulateCamera {
    vm::AdjustedCamera block;
    double inverseK[9];
};
bool cameraFromNumbers(const double* numbers, TriangulateCamera& out, const char** reason);

// One observation line against `cameras`: n (a decimal 1 ..
// kMaxTriangulateObservations), then n times a camera index (decimal,
// below the camera count) and pixel x, y (finite). Each observation becomes
// (f x^, f y^) of (x^, y^, 1) = K^-1 (x, y, 1) in single precision, with no
// measured depth. False with a static reason for anything else (the output
// may then hold a part of the line).
bool parseObservationLine(const char* text, std::size_t length, const std::vector<TriangulateCamera>& cameras,
                          std::vector<vm::ImageObservation>& out, const char** reason);

} // namespace vmprobe
