// The inputs of `vmprobe pose-estimate` and `vmprobe ray-align` as text,
// parsed whole or refused with a reason; kept apart from the commands so the
// fuzz target reaches them.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/pose_correspondence.h"
#include "applications/bundle/solver/ray_point_correspondence.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

// Bounds of what the readers accept, so that nothing is sized by an
// unchecked count.
inline constexpr std::size_t kMaxAbsoluteInputBytes = 64u << 20;
inline constexpr std::size_t kMaxAbsoluteRecords = 1u << 20;
inline constexpr std::size_t kMaxAbsoluteCameras = 1u << 16;

struct PoseEstimateInput {
    double scale = 0, focal = 0, k1 = 0, focalWeight = 0, k1Weight = 0;
    std::uint32_t primary = 0;
    std::vector<vm::PoseCorrespondence> records; // W = w = 1
};

// Line 1 "prior SCALE F K1 WF WK1 PRIMARY" (finite values, SCALE > 0,
// PRIMARY a decimal count), then one "X Y Z x y" per line (finite; x and y
// finite in single precision).
bool parsePoseEstimateInput(const char* text, std::size_t length, PoseEstimateInput& out, const char** reason,
                            std::size_t* line);

struct RayAlignInput {
    std::uint32_t g1 = 0, k1 = 0, k2 = 0;
    vm::Matrix3 rotation{};    // scale only: R_p
    vm::Vector3 translation{}; // t_p
    vm::Vector3 centre{};      // C
    std::vector<vm::AdjustedCamera> cameras; // scale only
    std::vector<vm::RayPointCorrespondence> records;
};

// Line 1 "group G1 K1 K2" (decimal counts); with `scale`, then one line
// "rigid r00 .. r22 t0 t1 t2 C0 C1 C2" and any number of lines "camera
// r00 .. r22 t0 t1 t2 f k1 sigma" (index = order); then one record per line
// "cx cy cz dx dy dz X Y Z W CAMERA x y" (finite values, CAMERA a decimal
// count, below the camera count with `scale`). Blank lines are skipped.
bool parseRayAlignInput(const char* text, std::size_t length, bool scale, RayAlignInput& out, const char** reason,
                        std::size_t* line);

// Reads at most kMaxAbsoluteInputBytes + 1 bytes of a file (a larger one is
// then refused by the parsers); false when it cannot be read.
bool readAbsoluteInput(const char* name, std::string& text);

// "status 0", "status 1", or the failure code as "status 0x8XXXXXXX".
void printAbsoluteStatus(HRESULT hr);

} // namespace vmprobe
