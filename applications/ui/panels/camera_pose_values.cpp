#include "applications/ui/panels/camera_pose_values.h"

#include "applications/core/math/matrix.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

} // namespace

CameraPoseKind cameraPoseKindFromFlags(std::uint32_t flags)
{
    if ((flags & 0x100u) != 0)
        return CameraPoseKind::Exact;
    if ((flags & 0x700u) != 0)
        return CameraPoseKind::Draft;
    return CameraPoseKind::Unknown;
}

std::uint32_t cameraPoseFlagsForChoice(std::int32_t choice)
{
    switch (choice) {
    case static_cast<std::int32_t>(CameraPoseKind::Draft):
        return kCameraPoseFlagsDraft;
    case static_cast<std::int32_t>(CameraPoseKind::Exact):
        return kCameraPoseFlagsExact;
    default:
        return kCameraPoseFlagsUnknown;
    }
}

CameraPoseAngles cameraPoseAnglesFromRotation(const double rotation[9])
{
    const double sinPitch = std::clamp(-rotation[6], -1.0, 1.0);
    return {std::atan2(rotation[7], rotation[8]) * kDegreesPerRadian, std::asin(sinPitch) * kDegreesPerRadian,
            std::atan2(rotation[3], rotation[0]) * kDegreesPerRadian};
}

void cameraPoseRotationFromAngles(const CameraPoseAngles& angles, double rotation[9])
{
    Matrix3 r;
    eulerToRotation(r, angles.yawDegrees * kRadiansPerDegree, angles.pitchDegrees * kRadiansPerDegree,
                    angles.rollDegrees * kRadiansPerDegree);
    std::copy(r.m, r.m + 9, rotation);
}

void setCameraPoseAngles(RigCamera& camera, const CameraPoseAngles& angles)
{
    cameraPoseRotationFromAngles(angles, camera.rotation);
}

void setCameraPoseChoice(RigCamera& camera, std::int32_t choice)
{
    camera.priorFlags = cameraPoseFlagsForChoice(choice);
}

} // namespace vm
