// The values a rig camera's pose shows as rows and how edits of those rows
// go back into the pose: yaw, pitch and roll in degrees read from the
// rotation and composed again as R = Rz(roll) Ry(pitch) Rx(yaw), the pose
// kind read from and written into the flag word, and a changed coordinate.
#pragma once

#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// The pose kinds of the "camposeRelPose" row.
enum class CameraPoseKind : std::int32_t { Unknown = 0, Draft = 1, Exact = 2 };

inline constexpr std::uint32_t kCameraPoseFlagsUnknown = 0x800000;
inline constexpr std::uint32_t kCameraPoseFlagsDraft = 0x800600;
inline constexpr std::uint32_t kCameraPoseFlagsExact = 0x800100;

struct CameraPoseAngles {
    double yawDegrees;
    double pitchDegrees;
    double rollDegrees;
};

// Exact when the flags hold 0x100, draft for another bit of 0x700,
// unknown otherwise.
CameraPoseKind cameraPoseKindFromFlags(std::uint32_t flags);

// The whole flag word a chosen kind writes; any value but 1 and 2 is
// unknown.
std::uint32_t cameraPoseFlagsForChoice(std::int32_t choice);

// yaw = atan2(R21, R22), pitch = asin(-R20), roll = atan2(R10, R00) of a
// row-major rotation, in degrees. -R20 is clamped to [-1, 1] first, so a
// rotation rounded just past a quarter turn still reads +-90.
CameraPoseAngles cameraPoseAnglesFromRotation(const double rotation[9]);

// Rz(roll) Ry(pitch) Rx(yaw), row-major, from angles in degrees.
void cameraPoseRotationFromAngles(const CameraPoseAngles& angles, double rotation[9]);

// The camera with its rotation rebuilt from the angles; translation,
// intrinsics and flags unchanged.
void setCameraPoseAngles(RigCamera& camera, const CameraPoseAngles& angles);

// The camera with its flag word replaced for the chosen kind.
void setCameraPoseChoice(RigCamera& camera, std::int32_t choice);

} // namespace vm
